#include "sound/mixer/output_backend.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound/mixer/adaptive_period.h"
#include "sound/mixer/memory_lock.h"
#include "sound/mixer/sdl_audio_library.h"

namespace sound::mixer {

namespace {

class SdlOutput : public OutputBackend {
  public:
    explicit SdlOutput(const SdlOutputOptions& options)
        : options_(options), adaptivePeriod_(options.shortestPeriodFrames, options.periodFrames) {}

    ~SdlOutput() override {
        Close();
        if (prepared_)
            sdl_->QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Prepare(std::string& error) override {
        sdl_ = SdlAudio(&error);
        if (sdl_ == nullptr)
            return false;
        // SDL's audio brings up its event system, which would otherwise take SIGINT and SIGTERM
        // for a quit event nobody reads: the program could then not be stopped or logged out.
        sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Where a PipeWire server runs (a Debian 12 desktop), SDL2 2.26 still picks its
        // PulseAudio driver, through pipewire-pulse, where a short buffer did not hold on a busy
        // machine (output_backend.h). Its PipeWire driver talks to the server itself, and there a
        // period that grows when callbacks come late keeps the sound both early and whole. Its
        // initialisation fails at once where no PipeWire server answers; the user's
        // SDL_AUDIODRIVER comes first.
        if (std::getenv("SDL_AUDIODRIVER") == nullptr) {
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
        adaptive_ = driver != nullptr && std::strcmp(driver, "pipewire") == 0;
        // The audio thread runs our code, SDL's and its driver's: none of it may wait for the
        // disk.
        KeepPagesInMemoryWherePermitted();
        return true;
    }

    int32_t Open(OutputRenderer& renderer, std::string& error) override {
        SDL_AudioSpec want{};
        want.freq = options_.fallbackRate;
        SDL_AudioSpec preferred{};
        char* name = nullptr;
        if (sdl_->GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.freq > 0)
            want.freq = preferred.freq;
        sdl_->Free(name);
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        const int32_t period = adaptive_
                                   ? adaptivePeriod_.PeriodForOpen(std::chrono::steady_clock::now())
                                   : options_.periodFrames;
        want.samples = static_cast<Uint16>(period);
        want.callback = Callback;
        want.userdata = this;
        renderer_ = &renderer;
        raised_ = false;  // a new audio thread
        SDL_AudioSpec have{};
        device_ = sdl_->OpenAudioDevice(
            nullptr, 0, &want, &have,
            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (device_ == 0) {
            error = sdl_->GetError();
            return 0;
        }
        KeepPagesInMemoryWherePermitted();  // the libraries the driver loaded for this output
        rate_ = have.freq;
        return have.freq;
    }

    void Start() override {
        lastPeriods_ = periods_.load(std::memory_order_relaxed);
        lastProgress_ = std::chrono::steady_clock::now();
        sdl_->PauseAudioDevice(device_, 0);
    }

    void Close() override {
        if (device_ == 0)
            return;
        sdl_->CloseAudioDevice(device_);
        device_ = 0;
    }

    bool Lost() override {
        if (device_ == 0)
            return false;
        if (sdl_->GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED)
            return true;
        // Some drivers never report a server that went away (SDL 2.26's PipeWire driver): its
        // periods just stop coming.
        const uint64_t periods = periods_.load(std::memory_order_relaxed);
        const auto now = std::chrono::steady_clock::now();
        if (periods != lastPeriods_) {
            lastPeriods_ = periods;
            lastProgress_ = now;
            return false;
        }
        return now - lastProgress_ > kSilentOutputLimit;
    }

    bool WantsReopen() override { return adaptive_ && adaptivePeriod_.WantsLongerPeriod(); }

  private:
    // Fifty periods and more: far beyond a stall of a busy machine, which would be heard anyway;
    // a wrong guess costs only a reopen.
    static constexpr std::chrono::seconds kSilentOutputLimit{1};
    static constexpr int kRealtimePriority = 4;

    static void SDLCALL Callback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<SdlOutput*>(user);
        if (!self->raised_) {
            // SDL gives its audio thread nice -20 where permitted, which still leaves it waiting
            // for milliseconds behind a busy machine's compilers: long enough for the server's
            // buffer of one period to run dry. Real-time priority where permitted (root, the
            // audio group's rtprio), below the sound servers' own (PulseAudio's is 5, PipeWire's
            // 88), not inherited by children. One system call per audio thread, which never waits.
            self->raised_ = true;
            sched_param param{};
            param.sched_priority = kRealtimePriority;
            sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
        }
        if (self->adaptive_) {
            self->adaptivePeriod_.OnCallback(length / static_cast<int>(2 * sizeof(float)),
                                             self->rate_, std::chrono::steady_clock::now());
        }
        self->renderer_->RenderOutput(reinterpret_cast<float*>(stream),
                                      length / static_cast<int>(2 * sizeof(float)));
        self->periods_.fetch_add(1, std::memory_order_relaxed);
    }

    const SdlOutputOptions options_;
    const SdlAudioLibrary* sdl_ = nullptr;  // set by Prepare
    bool prepared_ = false;
    bool adaptive_ = false;  // SDL's PipeWire driver: set by Prepare
    AdaptivePeriod adaptivePeriod_;
    int32_t rate_ = 0;  // of the open output, set while no audio thread runs
    SDL_AudioDeviceID device_ = 0;
    OutputRenderer* renderer_ = nullptr;  // set while no audio thread runs
    std::atomic<uint64_t> periods_{0};    // counted by the audio thread
    bool raised_ = false;                 // the audio thread's, reset before it starts
    uint64_t lastPeriods_ = 0;            // the control side's
    std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace

void AskPulseAudioForBuffer(int32_t bufferMs) {
    setenv("PULSE_LATENCY_MSEC", std::to_string(bufferMs).c_str(), 0);
}

std::unique_ptr<OutputBackend> MakeSdlOutput(const SdlOutputOptions& options) {
    return std::make_unique<SdlOutput>(options);
}

}  // namespace sound::mixer
