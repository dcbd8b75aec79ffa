// PulseAudio's stream: created corked, with no prebuffering (it plays as soon as it is uncorked
// with whatever is written) and a short buffer. Sleep corks it and drops what is queued; the
// server then asks for a whole buffer, which a wake writes, freshly rendered, just before the
// uncork: the Play that woke it is at the front of the server's queue. libpulse's threaded
// main loop is the audio thread: it calls the write callback with its lock held, and the control
// side takes that lock for every call on the context or the stream.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "sound/output/memory_lock.h"
#include "sound/output/native_output.h"
#include "sound/output/loop_lock.h"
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
// Underflows closer together than this are one burst of load: the buffer doubles once for them.
constexpr std::chrono::milliseconds kUnderflowBurst{250};
// A buffer grown for a load comes down by half after this long without an underflow.
constexpr std::chrono::seconds kCalmBeforeShrinking{10};
// A stream's first moments after it opens or wakes are its riskiest: the server resumes its sink
// (or has just started), the program's threads are busy with the Play that woke it, and the
// server's underflow signal comes only once the gap is heard. So each wake starts with this many
// times the short buffer, back to it after a calm while this long. A Play from quiet is not
// delayed by it (the wake writes the whole buffer, the Play at its front); a Play while the
// stream plays within that while is, by the longer buffer.
constexpr int32_t kStartMarginFactor = 4;
constexpr std::chrono::seconds kCalmAfterStart{2};

class PulseOutput final : public OutputBackend {
  public:
    explicit PulseOutput(const PulseOutputOptions& options)
        : options_(options), bufferMs_(options.bufferMs) {}

    ~PulseOutput() override {
        Close();
        DropContext();
    }  // then the loop stops and goes

    bool Prepare(std::string& error) override {
        pa_ = Pulse(&error);
        if (pa_ == nullptr)
            return false;
        loop_ = PulseLoopHandle(pa_->MainloopNew(), {pa_});
        if (loop_ == nullptr || pa_->MainloopStart(loop_.get()) < 0) {
            error = "libpulse's main loop does not start";
            return false;
        }
        if (!Connect(error))
            return false;
        KeepPagesInMemoryWherePermitted();  // the audio thread runs libpulse's code
        return true;
    }

    int32_t Open(OutputRenderer& renderer, std::string& error) override {
        if (asleep_ && lost_.load() == nullptr) {
            asleep_ = false;
            return rate_;  // the stream kept while quiet
        }
        Close();
        if (context_ == nullptr || lost_.load() != nullptr) {
            DropContext();
            lost_.store(nullptr);
            if (!Connect(error))
                return 0;
        }
        renderer_ = &renderer;
        auto lock = Locked();
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(options_.fallbackRate), 2};
        const PulseProplistHandle properties(pa_->ProplistNew(), {pa_});
        pa_->ProplistSets(properties.get(), PA_PROP_MEDIA_ROLE, "music");
        pa_->ProplistSets(properties.get(), PA_PROP_MEDIA_NAME, kStreamMediaName);
        pa_->ProplistSets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, kStreamIconName);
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
            DropStream();
            return 0;
        }
        if (!lock.WaitFor([&] { return pa_->StreamState(stream) != PA_STREAM_CREATING; },
                          kAnswerWait) ||
            pa_->StreamState(stream) != PA_STREAM_READY) {
            error = pa_->StreamState(stream) == PA_STREAM_CREATING
                        ? std::string("the PulseAudio server does not answer")
                        : pa_->StrError(pa_->ContextErrno(context_.get()));
            DropStream();
            return 0;
        }
        rate_ = static_cast<int32_t>(pa_->StreamSampleSpec(stream)->rate);
        KeepPagesInMemoryWherePermitted();
        return rate_;
    }

    void Start() override {
        auto lock = Locked();
        if (stream_ == nullptr)
            return;
        live_ = true;
        const int32_t margin =
            std::min(kStartMarginFactor * options_.bufferMs, options_.longestBufferMs);
        if (!startMargin_)
            settledBufferMs_ = bufferMs_;
        if (bufferMs_ < margin) {
            bufferMs_ = margin;
            const pa_buffer_attr attributes = Attributes(rate_);
            Unref(*pa_, pa_->StreamSetBufferAttr(stream_.get(), &attributes, nullptr, nullptr));
        }
        startMargin_ = true;
        lastChange_ = Clock::now();
        // What the server asked for since the last drop: the whole buffer.
        Write(pa_->StreamWritableSize(stream_.get()));
        Unref(*pa_, pa_->StreamCork(stream_.get(), 0, nullptr, nullptr));
    }

    void Sleep() override {
        auto lock = Locked();
        if (stream_ == nullptr)
            return;
        live_ = false;
        Unref(*pa_, pa_->StreamCork(stream_.get(), 1, nullptr, nullptr));
        Unref(*pa_, pa_->StreamFlush(stream_.get(), nullptr, nullptr));
        asleep_ = true;
    }

    void Close() override {
        asleep_ = false;
        if (stream_ == nullptr)
            return;
        auto lock = Locked();
        DropStream();
    }

    bool Lost(std::string& why) override {
        const char* lost = lost_.load();
        if (lost == nullptr)
            return false;
        why = lost;
        if (const int error = lostError_.load(); error != 0)
            why += std::string(" (") + pa_->StrError(error) + ")";
        return true;
    }

    void Tend(bool /*quiet*/) override {
        const auto now = Clock::now();
        const uint64_t underflows = underflows_.load(std::memory_order_relaxed);
        int32_t wanted = bufferMs_;
        if (underflows != underflowsSeen_) {
            underflowsSeen_ = underflows;
            if (now - lastChange_ > kUnderflowBurst)
                wanted = std::min(2 * bufferMs_, options_.longestBufferMs);
            lastTrouble_ = now;
            startMargin_ = false;
        } else if (startMargin_) {
            if (now - lastChange_ > kCalmAfterStart) {
                startMargin_ = false;
                wanted = settledBufferMs_;
            }
        } else if (bufferMs_ > options_.bufferMs && now - lastTrouble_ > kCalmBeforeShrinking &&
                   now - lastChange_ > kCalmBeforeShrinking) {
            wanted = std::max(bufferMs_ / 2, options_.bufferMs);
        }
        if (wanted == bufferMs_)
            return;
        bufferMs_ = wanted;
        lastChange_ = now;
        auto lock = Locked();
        if (stream_ == nullptr)
            return;
        const pa_buffer_attr attributes = Attributes(rate_);
        Unref(*pa_, pa_->StreamSetBufferAttr(stream_.get(), &attributes, nullptr, nullptr));
    }

  private:
    LoopLock<pa_threaded_mainloop> Locked() const {
        return {loop_.get(), pa_->MainloopLock, pa_->MainloopUnlock};
    }

    bool Connect(std::string& error) {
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
            error = pa_->StrError(pa_->ContextErrno(context));
            context_.reset();
            return false;
        }
        const auto settled = [&] {
            const pa_context_state_t state = pa_->ContextState(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        if (!lock.WaitFor(settled, kAnswerWait) ||
            pa_->ContextState(context) != PA_CONTEXT_READY) {
            error = settled() ? pa_->StrError(pa_->ContextErrno(context))
                              : "the PulseAudio server does not answer";
            context_.reset();
            return false;
        }
        return true;
    }

    void DropContext() {
        if (context_ == nullptr)
            return;
        auto lock = Locked();
        context_.reset();
    }

    // Under the lock.
    void DropStream() {
        live_ = false;
        stream_.reset();
    }

    pa_buffer_attr Attributes(int32_t rate) const {
        const auto bytes =
            static_cast<uint32_t>(static_cast<int64_t>(rate) * bufferMs_ / 1000) * kBytesPerFrame;
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = bytes;
        attributes.prebuf = 0;  // plays at the uncork, and after an underflow, at once
        attributes.minreq = std::max<uint32_t>(bytes / 4, kBytesPerFrame);
        attributes.fragsize = static_cast<uint32_t>(-1);
        return attributes;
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
            return;  // asked while asleep: the wake writes it
        self->priority_.RaiseOnce();  // the main loop's thread, the same for every stream
        self->Write(bytes);
    }

    static void OnUnderflow(pa_stream*, void* user) {
        auto* self = static_cast<PulseOutput*>(user);
        if (self->live_)
            self->underflows_.fetch_add(1, std::memory_order_relaxed);
    }

    // On the main loop's thread, the audio thread: a reason written beforehand, and the
    // library's error number, which the control side turns into words.
    static void OnStreamState(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseOutput*>(user);
        if (!PA_STREAM_IS_GOOD(self->pa_->StreamState(stream)))
            self->NoteLost("the PulseAudio server ended the stream");
    }

    static void OnContextState(pa_context* context, void* user) {
        auto* self = static_cast<PulseOutput*>(user);
        if (!PA_CONTEXT_IS_GOOD(self->pa_->ContextState(context)))
            self->NoteLost("the connection to the PulseAudio server broke");
    }

    void NoteLost(const char* why) {
        if (lost_.load() != nullptr)
            return;  // the first reason is the cause
        lostError_.store(pa_->ContextErrno(context_.get()));
        lost_.store(why);
    }

    const PulseOutputOptions options_;
    const PulseLibrary* pa_ = nullptr;
    PulseLoopHandle loop_{nullptr, {nullptr}};
    PulseContextHandle context_{nullptr, {nullptr}};  // under the main loop's lock, as below
    PulseStreamHandle stream_{nullptr, {nullptr}};
    OutputRenderer* renderer_ = nullptr;
    int32_t rate_ = 0;
    bool live_ = false;    // renders, else the requests wait for the wake
    RealtimePriority priority_;  // the audio thread's
    bool asleep_ = false;  // the control side's: the stream is kept for the next Open
    std::atomic<const char*> lost_{nullptr};  // why it was lost; null while it plays on
    std::atomic<int> lostError_{0};           // libpulse's error number then
    std::atomic<uint64_t> underflows_{0};
    // The control side's.
    int32_t bufferMs_;
    bool startMargin_ = false;     // the longer buffer a wake starts with, until calm
    int32_t settledBufferMs_ = 0;  // and the one it then comes back to
    uint64_t underflowsSeen_ = 0;
    Clock::time_point lastChange_{};
    Clock::time_point lastTrouble_{};
};

}  // namespace

std::unique_ptr<OutputBackend> MakePulseOutput(const PulseOutputOptions& options) {
    return std::make_unique<PulseOutput>(options);
}

}  // namespace sound::output
