// PulseAudio's stream: created corked, with no prebuffering (it plays as soon as it is uncorked
// with whatever is written) and a short buffer. Sleep corks it and drops what is queued; the
// server then asks for a whole buffer, which a wake writes, freshly rendered, just before the
// uncork: the Play that woke it is at the front of the server's queue. libpulse's threaded
// main loop is the audio thread: it calls the write callback with its lock held, and the control
// side takes that lock for every call on the context or the stream. The buffer's length:
// pulse_buffer_length.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "sound/output/kept_stream_output.h"
#include "sound/output/loop_thread.h"
#include "sound/output/native_output.h"
#include "sound/output/pulse_buffer_length.h"
#include "sound/output/pulse_handles.h"
#include "sound/output/pulse_library.h"
#include "sound/output/realtime_priority.h"
#include "sound/output/stream_identity.h"

namespace sound::output {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBytesPerFrame = 2 * sizeof(float);
// Answers of a server that runs come within milliseconds; one that hangs is given up on.
constexpr std::chrono::seconds kAnswerWait{2};

class PulseOutput final : public KeptStreamOutput {
  public:
    explicit PulseOutput(const PulseOutputOptions& options) : options_(options), buffer_(options) {}

    ~PulseOutput() override {
        Close();
        Disconnect();
    }  // then the loop stops and goes

    void Start() override {
        auto lock = Locked();
        if (stream_ == nullptr)
            return;
        live_ = true;
        if (buffer_.Wake(Clock::now()))
            AskForBuffer();
        // What the server asked for since the last drop: the whole buffer.
        Write(pa_->StreamWritableSize(stream_.get()));
        Unref(*pa_, pa_->StreamCork(stream_.get(), 0, nullptr, nullptr));
    }

    void Tend(bool /*quiet*/) override {
        if (!buffer_.Tend(Clock::now(), underflows_.load(std::memory_order_relaxed)))
            return;
        auto lock = Locked();
        if (stream_ != nullptr)
            AskForBuffer();
    }

  private:
    bool StartLoop(std::string& error) override {
        pa_ = Pulse(&error);
        if (pa_ == nullptr)
            return false;
        if (!loop_.Start(pa_->MainloopNew(),
                         {pa_->MainloopStart, pa_->MainloopStop, pa_->MainloopFree,
                          pa_->MainloopLock, pa_->MainloopUnlock})) {
            error = "libpulse's main loop does not start";
            return false;
        }
        return true;
    }

    bool Connect(std::string& error) override {
        auto lock = Locked();
        const PulseProplistHandle properties(pa_->ProplistNew(), {pa_});
        pa_->ProplistSets(properties.get(), PA_PROP_APPLICATION_NAME, kStreamApplicationName);
        pa_->ProplistSets(properties.get(), PA_PROP_APPLICATION_ID, kStreamApplicationId);
        pa_->ProplistSets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, kStreamIconName);
        context_ = PulseContextHandle(pa_->ContextNew(pa_->MainloopApi(loop_.get()),
                                                      kStreamApplicationName, properties.get()),
                                      {pa_});
        if (context_ == nullptr) {
            error = "libpulse could not make a context";
            return false;
        }
        pa_context* const context = context_.get();
        pa_->ContextSetStateCallback(context, OnContextState, this);
        // Never a server of its own: where none runs, the next output is tried.
        if (pa_->ContextConnect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = std::string("no PulseAudio server (") +
                    pa_->StrError(pa_->ContextErrno(context)) + ")";
            context_.reset();
            return false;
        }
        const auto settled = [&] {
            const pa_context_state_t state = pa_->ContextState(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        if (!lock.WaitFor(settled, kAnswerWait) || pa_->ContextState(context) != PA_CONTEXT_READY) {
            error = settled() ? std::string("no PulseAudio server (") +
                                    pa_->StrError(pa_->ContextErrno(context)) + ")"
                              : "the PulseAudio server does not answer";
            context_.reset();
            return false;
        }
        return true;
    }

    void Disconnect() override {
        if (context_ == nullptr)
            return;
        auto lock = Locked();
        context_.reset();
    }

    bool Connected() const override { return context_ != nullptr; }

    int32_t OpenStream(OutputRenderer& renderer, std::string& error) override {
        renderer_ = &renderer;
        auto lock = Locked();
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(options_.fallbackRate), 2};
        const PulseProplistHandle properties(pa_->ProplistNew(), {pa_});
        pa_->ProplistSets(properties.get(), PA_PROP_MEDIA_NAME, kStreamMediaName);
        pa_->ProplistSets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, kStreamIconName);
        // pipewire-pulse names its node after it (else after the application's name).
        pa_->ProplistSets(properties.get(), "node.name", kStreamNodeName);
        stream_ = PulseStreamHandle(
            pa_->StreamNew(context_.get(), kStreamMediaName, &spec, nullptr, properties.get()),
            {pa_});
        if (stream_ == nullptr) {
            error = pa_->StrError(pa_->ContextErrno(context_.get()));
            return 0;
        }
        pa_stream* const stream = stream_.get();
        pa_->StreamSetStateCallback(stream, OnStreamState, this);
        pa_->StreamSetWriteCallback(stream, OnWrite, this);
        pa_->StreamSetUnderflowCallback(stream, OnUnderflow, this);
        const pa_buffer_attr attributes = Attributes(options_.fallbackRate);
        // The sink's own rate, so that the server does not resample; moved to another sink, the
        // stream keeps its rate and the server converts.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_RATE);
        if (pa_->StreamConnectPlayback(stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
            error = pa_->StrError(pa_->ContextErrno(context_.get()));
            stream_.reset();
            return 0;
        }
        if (!lock.WaitFor([&] { return pa_->StreamState(stream) != PA_STREAM_CREATING; },
                          kAnswerWait) ||
            pa_->StreamState(stream) != PA_STREAM_READY) {
            error = pa_->StreamState(stream) == PA_STREAM_CREATING
                        ? std::string("the PulseAudio server does not answer")
                        : pa_->StrError(pa_->ContextErrno(context_.get()));
            stream_.reset();
            return 0;
        }
        rate_ = static_cast<int32_t>(pa_->StreamSampleSpec(stream)->rate);
        return rate_;
    }

    int32_t KeptRate() const override { return rate_; }

    bool QuietStream() override {
        auto lock = Locked();
        if (stream_ == nullptr)
            return false;
        live_ = false;
        Unref(*pa_, pa_->StreamCork(stream_.get(), 1, nullptr, nullptr));
        Unref(*pa_, pa_->StreamFlush(stream_.get(), nullptr, nullptr));
        return true;
    }

    void DropStream() override {
        if (stream_ == nullptr)
            return;
        auto lock = Locked();
        live_ = false;
        stream_.reset();
    }

    std::string ErrorText(int code) const override { return pa_->StrError(code); }

    LoopThread<pa_threaded_mainloop>::Lock Locked() const { return loop_.Locked(); }

    pa_buffer_attr Attributes(int32_t rate) const {
        const auto bytes = static_cast<uint32_t>(static_cast<int64_t>(rate) * buffer_.Ms() / 1000) *
                           kBytesPerFrame;
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = bytes;
        attributes.prebuf = 0;  // plays at the uncork, and after an underflow, at once
        attributes.minreq = std::max<uint32_t>(bytes / 4, kBytesPerFrame);
        attributes.fragsize = static_cast<uint32_t>(-1);
        return attributes;
    }

    // Under the lock, a stream open.
    void AskForBuffer() {
        const pa_buffer_attr attributes = Attributes(rate_);
        Unref(*pa_, pa_->StreamSetBufferAttr(stream_.get(), &attributes, nullptr, nullptr));
    }

    // Under the lock: renders bytes into the server's memory and hands them over.
    void Write(size_t bytes) {
        while (bytes >= kBytesPerFrame) {
            void* data = nullptr;
            size_t length = bytes;
            if (pa_->StreamBeginWrite(stream_.get(), &data, &length) < 0 || data == nullptr)
                return;
            length -= length % kBytesPerFrame;
            if (length == 0)
                return;
            renderer_->RenderOutput(static_cast<float*>(data),
                                    static_cast<int>(length / kBytesPerFrame));
            pa_->StreamWrite(stream_.get(), data, length, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= length;
        }
    }

    static void OnWrite(pa_stream*, size_t bytes, void* user) {
        auto* self = static_cast<PulseOutput*>(user);
        if (!self->live_)
            return;                   // asked while asleep: the wake writes it
        self->priority_.RaiseOnce();  // the main loop's thread, the same for every stream
        self->Write(bytes);
    }

    static void OnUnderflow(pa_stream*, void* user) {
        auto* self = static_cast<PulseOutput*>(user);
        if (self->live_)
            self->underflows_.fetch_add(1, std::memory_order_relaxed);
    }

    // On the main loop's thread, the audio thread: the library's error number, which the control
    // side turns into words.
    static void OnStreamState(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseOutput*>(user);
        if (!PA_STREAM_IS_GOOD(self->pa_->StreamState(stream)))
            self->NoteLost("the PulseAudio server ended the stream", nullptr, self->ErrorNumber());
    }

    static void OnContextState(pa_context* context, void* user) {
        auto* self = static_cast<PulseOutput*>(user);
        if (!PA_CONTEXT_IS_GOOD(self->pa_->ContextState(context)))
            self->NoteLost("the connection to the PulseAudio server broke", nullptr,
                           self->ErrorNumber());
    }

    int ErrorNumber() const { return context_ != nullptr ? pa_->ContextErrno(context_.get()) : 0; }

    const PulseOutputOptions options_;
    const PulseLibrary* pa_ = nullptr;
    LoopThread<pa_threaded_mainloop> loop_;
    PulseContextHandle context_{};  // under the main loop's lock, as below
    PulseStreamHandle stream_{};
    OutputRenderer* renderer_ = nullptr;
    int32_t rate_ = 0;
    bool live_ = false;          // renders, else the requests wait for the wake
    RealtimePriority priority_;  // the audio thread's
    std::atomic<uint64_t> underflows_{0};
    PulseBufferLength buffer_;  // the control side's
};

}  // namespace

std::unique_ptr<OutputBackend> MakePulseOutput(const PulseOutputOptions& options) {
    return std::make_unique<PulseOutput>(options);
}

}  // namespace sound::output
