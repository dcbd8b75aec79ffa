// PipeWire's stream: connected inactive, made active to play and inactive when quiet (Sleep), so
// that the graph stops and the sink may suspend while the node stays linked, ready for the next
// Play within about one cycle. The stream processes on PipeWire's real-time data thread, our
// audio thread here; everything else runs on its thread loop, under whose lock the control side
// makes every call.
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "sound/output/adaptive_period.h"
#include "sound/output/kept_stream_output.h"
#include "sound/output/loop_thread.h"
#include "sound/output/native_output.h"
#include "sound/output/pipewire_handles.h"
#include "sound/output/pipewire_library.h"
#include "sound/output/realtime_priority.h"
#include "sound/output/render_gate.h"
#include "sound/output/stream_identity.h"

namespace sound::output {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBytesPerFrame = 2 * sizeof(float);

class PipeWireOutput final : public KeptStreamOutput {
  public:
    explicit PipeWireOutput(const PipeWireOutputOptions& options)
        : options_(options), adaptivePeriod_(options.periodFrames, options.longestPeriodFrames) {
        adaptivePeriod_.KeepPeriod(options.periodFrames, Clock::now(), cycles_);
    }

    ~PipeWireOutput() override {
        Close();
        Disconnect();
    }  // then the loop stops and goes

    void Start() override {
        if (stream_ == nullptr)
            return;
        cycles_.Reset();  // the gate is closed: no process callback reads it
        gate_.Open();
        auto lock = Locked();
        pw_->StreamSetActive(stream_.get(), true);
    }

    void Tend(bool quiet) override {
        if (stream_ == nullptr || options_.periodFrames >= options_.longestPeriodFrames)
            return;
        const auto now = Clock::now();
        const auto move = adaptivePeriod_.Watch(now, cycles_);
        if (move == AdaptivePeriod::Move::Stay ||
            (move == AdaptivePeriod::Move::WhenQuiet && !quiet))
            return;
        const int32_t period = adaptivePeriod_.PeriodForOpen(now);
        adaptivePeriod_.KeepPeriod(period, now, cycles_);  // counts from here on
        const std::string latency = LatencyText(period);
        const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str());
        const spa_dict dict = SPA_DICT_INIT(&item, 1);
        auto lock = Locked();
        pw_->StreamUpdateProperties(stream_.get(), &dict);
    }

  private:
    bool StartLoop(std::string& error) override {
        if (!PipeWireServerAnswers(error))
            return false;
        pw_ = PipeWire(&error);
        if (pw_ == nullptr)
            return false;
        if (!loop_.Start(pw_->ThreadLoopNew("pw-soundplayer", nullptr),
                         {pw_->ThreadLoopStart, pw_->ThreadLoopStop, pw_->ThreadLoopDestroy,
                          pw_->ThreadLoopLock, pw_->ThreadLoopUnlock})) {
            error = "PipeWire's thread loop does not start";
            return false;
        }
        return true;
    }

    int32_t OpenStream(OutputRenderer& renderer, std::string& error) override {
        renderer_ = &renderer;
        auto lock = Locked();
        const std::string latency = LatencyText(adaptivePeriod_.Period());
        pw_properties* properties = pw_->PropertiesNew(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_NAME,
            kStreamMediaName, PW_KEY_APP_NAME, kStreamApplicationName, PW_KEY_APP_ID,
            kStreamApplicationId, PW_KEY_APP_ICON_NAME, kStreamIconName, PW_KEY_NODE_NAME,
            kStreamNodeName, PW_KEY_NODE_DESCRIPTION, kStreamApplicationName, PW_KEY_NODE_LATENCY,
            latency.c_str(), nullptr);
        // It takes the properties.
        stream_ = PipeWireStreamHandle(
            pw_->StreamNew(core_.get(), kStreamApplicationName, properties), {pw_});
        if (stream_ == nullptr) {
            error = std::string("PipeWire could not make a stream: ") + std::strerror(errno);
            return 0;
        }
        streamListener_ = {};
        pw_->StreamAddListener(stream_.get(), &streamListener_, &kStreamEvents, this);
        uint8_t podMemory[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podMemory, sizeof podMemory);
        spa_audio_info_raw format{};
        format.format = SPA_AUDIO_FORMAT_F32;
        format.rate = static_cast<uint32_t>(options_.rate);
        format.channels = 2;
        format.position[0] = SPA_AUDIO_CHANNEL_FL;
        format.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* parameters[] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
        const auto flags =
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
        if (const int result = pw_->StreamConnect(stream_.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                                  flags, parameters, 1);
            result < 0) {
            error = std::string("PipeWire could not connect the stream: ") + spa_strerror(result);
            ReleaseInPlace(stream_);
            return 0;
        }
        return options_.rate;
    }

    int32_t KeptRate() const override { return options_.rate; }

    bool QuietStream() override {
        if (stream_ == nullptr)
            return false;
        gate_.Close();
        auto lock = Locked();
        pw_->StreamSetActive(stream_.get(), false);
        return true;
    }

    void DropStream() override {
        gate_.Close();
        if (stream_ == nullptr)
            return;
        auto lock = Locked();
        // The gate closed: no render runs. Its going removes our listener, and waits for a process
        // callback under way, which reads stream_: released in place.
        ReleaseInPlace(stream_);
    }

    LoopThread<pw_thread_loop>::Lock Locked() const { return loop_.Locked(); }

    std::string LatencyText(int32_t period) const {
        return std::to_string(period) + "/" + std::to_string(options_.rate);
    }

    bool Connect(std::string& error) override {
        auto lock = Locked();
        // The context takes the properties.
        pw_properties* properties = pw_->PropertiesNew(
            PW_KEY_APP_NAME, kStreamApplicationName, PW_KEY_APP_ID, kStreamApplicationId,
            PW_KEY_APP_ICON_NAME, kStreamIconName, nullptr);
        context_ = PipeWireContextHandle(
            pw_->ContextNew(pw_->ThreadLoopGetLoop(loop_.get()), properties, 0), {pw_});
        if (context_ == nullptr) {
            error = std::string("PipeWire could not make a context: ") + std::strerror(errno);
            return false;
        }
        // Fails at once where no server listens.
        core_ = PipeWireCoreHandle(pw_->ContextConnect(context_.get(), nullptr, 0), {pw_});
        if (core_ == nullptr) {
            error = std::string("no PipeWire server: ") + std::strerror(errno);
            context_.reset();
            return false;
        }
        coreListener_ = {};
        pw_core_add_listener(core_.get(), &coreListener_, &kCoreEvents, this);
        return true;
    }

    bool Connected() const override { return core_ != nullptr; }

    void Disconnect() override {
        if (context_ == nullptr)
            return;
        auto lock = Locked();
        if (core_ != nullptr) {
            spa_hook_remove(&coreListener_);
            core_.reset();
        }
        context_.reset();
    }

    static void OnProcess(void* user) {
        auto* self = static_cast<PipeWireOutput*>(user);
        pw_stream* const stream = self->stream_.get();
        pw_buffer* buffer = self->pw_->StreamDequeueBuffer(stream);
        if (buffer == nullptr)
            return;
        spa_data& data = buffer->buffer->datas[0];
        if (data.data == nullptr) {
            self->pw_->StreamQueueBuffer(stream, buffer);
            return;
        }
        uint32_t frames = data.maxsize / kBytesPerFrame;
        if (buffer->requested != 0)
            frames = std::min<uint32_t>(frames, static_cast<uint32_t>(buffer->requested));
        auto* out = static_cast<float*>(data.data);
        if (self->gate_.Enter()) {
            self->priority_.RaiseOnce();  // where PipeWire could not raise its data thread itself
            self->cycles_.OnCallback(static_cast<int>(frames), self->options_.rate, Clock::now());
            self->renderer_->RenderOutput(out, static_cast<int>(frames));
            self->gate_.Leave();
        } else {
            std::memset(out, 0, frames * kBytesPerFrame);
        }
        data.chunk->offset = 0;
        data.chunk->stride = kBytesPerFrame;
        data.chunk->size = frames * kBytesPerFrame;
        self->pw_->StreamQueueBuffer(stream, buffer);
    }

    // On the thread loop, with its lock held (not the data thread, which only processes).
    static void OnStreamState(void* user, pw_stream_state, pw_stream_state state,
                              const char* error) {
        if (state == PW_STREAM_STATE_ERROR)
            static_cast<PipeWireOutput*>(user)->NoteLost("PipeWire ended the stream", error, 0);
    }

    static void OnCoreError(void* user, uint32_t id, int, int result, const char* message) {
        // The connection broke (the server went away): every object on it is gone.
        if (id == PW_ID_CORE && result == -EPIPE)
            static_cast<PipeWireOutput*>(user)->NoteLost("the PipeWire server went away", message,
                                                         0);
    }

    static constexpr pw_stream_events kStreamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = OnStreamState;
        events.process = OnProcess;
        return events;
    }();
    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = OnCoreError;
        return events;
    }();

    const PipeWireOutputOptions options_;
    const PipeWireLibrary* pw_ = nullptr;
    LoopThread<pw_thread_loop> loop_;
    PipeWireContextHandle context_{};  // under the loop's lock, as below
    PipeWireCoreHandle core_{};
    PipeWireStreamHandle stream_{};
    spa_hook coreListener_{};
    spa_hook streamListener_{};
    OutputRenderer* renderer_ = nullptr;  // set while the gate is closed
    RenderGate gate_;
    CycleWatch cycles_;
    AdaptivePeriod adaptivePeriod_;  // the control side's
    RealtimePriority priority_;      // the audio thread's
};

}  // namespace

std::unique_ptr<OutputBackend> MakePipeWireOutput(const PipeWireOutputOptions& options) {
    return std::make_unique<PipeWireOutput>(options);
}

}  // namespace sound::output
