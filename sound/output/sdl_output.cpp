#include "sound/output/sdl_output.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sound/output/adaptive_period.h"
#include "sound/output/library_logs.h"
#include "sound/output/memory_lock.h"
#include "sound/output/pipewire_library.h"
#include "sound/output/realtime_priority.h"
#include "sound/output/sdl_audio_library.h"
#include "sound/output/stream_identity.h"

namespace sound::output {

namespace {

class SdlOutput : public OutputBackend {
  public:
    explicit SdlOutput(const SdlOutputOptions& options)
        : options_(options), adaptivePeriod_(options.shortestPeriodFrames, options.periodFrames) {
        for (OpenedDevice& opened : devices_)
            opened.owner = this;
    }

    ~SdlOutput() override {
        Close();
        if (prepared_)
            sdl_->QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Prepare(std::string& error) override {
        sdl_ = SdlAudio(&error);
        if (sdl_ == nullptr)
            return false;
        QuietAlsaErrors();
        // SDL's audio brings up its event system, which would otherwise take SIGINT and SIGTERM
        // for a quit event nobody reads: the program could then not be stopped or logged out.
        sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // So that the desktop's sound settings name the player's stream (SDL has no hint for an
        // icon, an application id or a node name: NameSdlStreams adds them). Its PulseAudio
        // driver then gives no role; its PipeWire driver still says "Game", which
        // NameSdlStreams takes away.
        sdl_->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kStreamApplicationName);
        sdl_->SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamMediaName);
        sdl_->SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "");
        // Where a PipeWire server runs (a Debian 12 desktop), SDL2 2.26 still picks its
        // PulseAudio driver, through pipewire-pulse, where a short buffer did not hold on a busy
        // machine (sdl_output.h). Its PipeWire driver talks to the server itself, and there a
        // period that follows how punctually its callbacks come keeps the sound both early and
        // whole (adaptive_period.h). Its initialisation fails at once where no PipeWire server
        // answers (tried only where one can: else libpipewire prints its own complaints); the
        // user's SDL_AUDIODRIVER comes first.
        std::string noPipeWire;
        if (std::getenv("SDL_AUDIODRIVER") == nullptr && PipeWireServerAnswers(noPipeWire)) {
            sdl_->SetHint(SDL_HINT_AUDIODRIVER, "pipewire");
            prepared_ = sdl_->InitSubSystem(SDL_INIT_AUDIO) == 0;
            sdl_->SetHint(SDL_HINT_AUDIODRIVER, "");
        }
        if (!prepared_ && sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = sdl_->GetError();
            return false;
        }
        prepared_ = true;
        const char* driver = sdl_->GetCurrentAudioDriver();
        // Only there does the period adapt, and only when it may start shorter: else the audio
        // thread need not watch for missed cycles.
        adaptive_ = driver != nullptr && std::strcmp(driver, "pipewire") == 0 &&
                    options_.shortestPeriodFrames < options_.periodFrames;
        // The audio thread runs our code, SDL's and its driver's: none of it may wait for the
        // disk.
        KeepPagesInMemoryWherePermitted();
        return true;
    }

    int32_t Open(OutputRenderer& renderer, std::string& error) override {
        int32_t rate = options_.fallbackRate;
        SDL_AudioSpec preferred{};
        char* name = nullptr;
        if (sdl_->GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.freq > 0)
            rate = preferred.freq;
        sdl_->Free(name);
        renderer_ = &renderer;
        OpenedDevice& opened = devices_[current_];
        return OpenDevice(opened, rate, error);
    }

    void Start() override {
        OpenedDevice& opened = devices_[current_];
        opened.live.store(true, std::memory_order_release);
        sdl_->PauseAudioDevice(opened.id, 0);
    }

    void Close() override { CloseDevice(devices_[current_]); }

    // Some drivers never report a server that went away (SDL 2.26's PipeWire driver): the device
    // layer's watch of the renders finds those.
    bool Lost(std::string& why) override {
        const OpenedDevice& opened = devices_[current_];
        if (opened.id == 0 || sdl_->GetAudioDeviceStatus(opened.id) != SDL_AUDIO_STOPPED)
            return false;
        why = "SDL2 stopped the output device (its server went away, or it was unplugged)";
        return true;
    }

    bool WantsReopen(bool quiet) override {
        const OpenedDevice& opened = devices_[current_];
        if (!adaptive_ || opened.id == 0)
            return false;
        const auto move = adaptivePeriod_.Watch(std::chrono::steady_clock::now(), opened.cycles);
        return move == AdaptivePeriod::Move::Now ||
               (move == AdaptivePeriod::Move::WhenQuiet && quiet);
    }

    // The new device opens beside the old one and plays silence until the server first calls
    // it back (a stream the session manager has linked); only then does the old one close, and
    // the new one renders on from its next period: a gap of about one new period, mostly the
    // graph's change of quantum, where closing first left the time the new stream takes to open
    // and link.
    bool Reopen(std::string& error) override {
        OpenedDevice& old = devices_[current_];
        OpenedDevice& next = devices_[1 - current_];
        const int32_t rate = old.rate;
        const auto keepOld = [&] {
            CloseDevice(next);
            adaptivePeriod_.KeepPeriod(old.period, std::chrono::steady_clock::now(), old.cycles);
            return false;
        };
        if (OpenDevice(next, rate, error) != rate) {
            if (next.id != 0)
                error = "the output opened again at another rate";
            return keepOld();
        }
        sdl_->PauseAudioDevice(next.id, 0);
        const auto deadline = std::chrono::steady_clock::now() + kHandoverWait;
        while (!next.called.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!next.called.load(std::memory_order_acquire)) {
            error = "the output opened again was never called";
            return keepOld();
        }
        CloseDevice(old);  // when this returns, its audio thread renders no more
        current_ = 1 - current_;
        next.live.store(true, std::memory_order_release);
        return true;
    }

  private:
    // An SDL output device opened, and what its audio thread keeps.
    struct OpenedDevice {
        SdlOutput* owner = nullptr;
        SDL_AudioDeviceID id = 0;
        int32_t rate = 0;
        int32_t period = 0;
        RealtimePriority priority;        // its audio thread's, forgotten before it starts
        std::atomic<bool> live{false};    // renders the mixer, else silence
        std::atomic<bool> called{false};  // the server has called it back
        CycleWatch cycles;
    };

    static constexpr std::chrono::seconds kHandoverWait{2};

    // Opens the device at rate, paused; its rate as opened, or 0 with the reason in error.
    int32_t OpenDevice(OpenedDevice& opened, int32_t rate, std::string& error) {
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        const int32_t period = adaptive_
                                   ? adaptivePeriod_.PeriodForOpen(std::chrono::steady_clock::now())
                                   : options_.periodFrames;
        want.samples = static_cast<Uint16>(period);
        opened.period = period;
        want.callback = Callback;
        want.userdata = &opened;
        // No audio thread of this device runs: its state can be reset here.
        opened.priority.Forget();
        opened.live.store(false, std::memory_order_relaxed);
        opened.called.store(false, std::memory_order_relaxed);
        opened.cycles.Reset();
        SDL_AudioSpec have{};
        opened.id = sdl_->OpenAudioDevice(
            nullptr, 0, &want, &have,
            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (opened.id == 0) {
            error = sdl_->GetError();
            return 0;
        }
        opened.rate = have.freq;            // read by its audio thread, which starts later
        KeepPagesInMemoryWherePermitted();  // the libraries the driver loaded for this output
        return have.freq;
    }

    void CloseDevice(OpenedDevice& opened) {
        if (opened.id == 0)
            return;
        sdl_->CloseAudioDevice(opened.id);
        opened.id = 0;
    }

    static void SDLCALL Callback(void* user, Uint8* data, int length) {
        auto* opened = static_cast<OpenedDevice*>(user);
        SdlOutput* self = opened->owner;
        opened->priority.RaiseOnce();
        const int frames = length / static_cast<int>(2 * sizeof(float));
        if (self->adaptive_)
            opened->cycles.OnCallback(frames, opened->rate, std::chrono::steady_clock::now());
        if (!opened->live.load(std::memory_order_acquire)) {
            std::memset(data, 0, static_cast<size_t>(length));
            opened->called.store(true, std::memory_order_release);
            return;
        }
        self->renderer_->RenderOutput(reinterpret_cast<float*>(data), frames);
    }

    const SdlOutputOptions options_;
    const SdlAudioLibrary* sdl_ = nullptr;  // set by Prepare
    bool prepared_ = false;
    bool adaptive_ = false;  // a period that adapts (SDL's PipeWire driver): set by Prepare
    AdaptivePeriod adaptivePeriod_;
    OpenedDevice devices_[2];  // the open one, and the one a reopen moves to
    int current_ = 0;
    OutputRenderer* renderer_ = nullptr;  // set while no audio thread runs
};

}  // namespace

void AskPulseAudioForBuffer(int32_t bufferMs) {
    setenv("PULSE_LATENCY_MSEC", std::to_string(bufferMs).c_str(), 0);
}

void NameSdlStreams() {
    // libpulse adds these to the client's properties, which its streams carry.
    const std::string pulse = std::string("application.id=") + kStreamApplicationId +
                              " application.icon_name=" + kStreamIconName +
                              " node.name=" + kStreamNodeName;
    setenv("PULSE_PROP", pulse.c_str(), 0);
    // libpipewire lays these over a stream's own as it connects it; null removes the role.
    const std::string pipewire =
        std::string("{ media.role = null application.id = ") + kStreamApplicationId +
        " application.icon-name = " + kStreamIconName + " node.name = " + kStreamNodeName + " }";
    setenv("PIPEWIRE_PROPS", pipewire.c_str(), 0);
}

std::unique_ptr<OutputBackend> MakeSdlOutput(const SdlOutputOptions& options) {
    return std::make_unique<SdlOutput>(options);
}

void StartOpeningSdlOutput() {
    StartOpeningSdlAudio();
}

}  // namespace sound::output
