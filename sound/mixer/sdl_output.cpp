#include "sound/mixer/output_backend.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "sound/mixer/memory_lock.h"
#include "sound/mixer/sdl_audio_library.h"

namespace sound::mixer {

namespace {

class SdlOutput : public OutputBackend {
  public:
    SdlOutput(int32_t periodFrames, int32_t fallbackRate)
        : periodFrames_(periodFrames), fallbackRate_(fallbackRate) {}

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
        if (sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = sdl_->GetError();
            return false;
        }
        prepared_ = true;
        // The audio thread runs our code, SDL's and its driver's: none of it may wait for the
        // disk.
        KeepPagesInMemoryWherePermitted();
        return true;
    }

    int32_t Open(OutputRenderer& renderer, std::string& error) override {
        SDL_AudioSpec want{};
        want.freq = fallbackRate_;
        SDL_AudioSpec preferred{};
        char* name = nullptr;
        if (sdl_->GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.freq > 0)
            want.freq = preferred.freq;
        sdl_->Free(name);
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = static_cast<Uint16>(periodFrames_);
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
        self->renderer_->RenderOutput(reinterpret_cast<float*>(stream),
                                      length / static_cast<int>(2 * sizeof(float)));
        self->periods_.fetch_add(1, std::memory_order_relaxed);
    }

    const int32_t periodFrames_;
    const int32_t fallbackRate_;
    const SdlAudioLibrary* sdl_ = nullptr;  // set by Prepare
    bool prepared_ = false;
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

std::unique_ptr<OutputBackend> MakeSdlOutput(int32_t periodFrames, int32_t fallbackRate) {
    return std::make_unique<SdlOutput>(periodFrames, fallbackRate);
}

}  // namespace sound::mixer
