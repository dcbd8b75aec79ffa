#include "sound/output/output_choice.h"

#include "sound/output/pipewire_library.h"
#include "sound/output/pulse_library.h"
#include "sound/output/sdl_audio_library.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sound::output {

namespace {

// The outputs to try, in turn.
std::vector<std::string> OutputsToTry() {
    if (const char* named = std::getenv(kOutputVariable); named != nullptr && *named != '\0')
        return {named};
    if (std::getenv("SDL_AUDIODRIVER") != nullptr)
        return {"sdl"};
    return {"pipewire", "pulseaudio", "sdl"};
}

class DesktopOutput final : public OutputBackend {
  public:
    explicit DesktopOutput(const DesktopOutputOptions& options) : options_(options) {}

    bool Prepare(std::string& error) override {
        error.clear();
        for (const std::string& name : OutputsToTry()) {
            std::unique_ptr<OutputBackend> output = Make(name);
            std::string why;
            if (output == nullptr) {
                why = std::string("unknown output (") + kOutputVariable +
                      " takes pipewire, pulseaudio or sdl)";
            } else if (output->Prepare(why)) {
                chosen_ = std::move(output);
                chosenName_ = name;
                skipped_ = error;
                return true;
            }
            error += (error.empty() ? "" : "; ") + name + ": " + why;
        }
        return false;
    }

    // A failure names the output, and why the ones tried before it were passed over.
    int32_t Open(OutputRenderer& renderer, std::string& error) override {
        const int32_t rate = chosen_->Open(renderer, error);
        if (rate <= 0)
            error = chosenName_ + ": " + error + (skipped_.empty() ? "" : "; " + skipped_);
        return rate;
    }
    void Start() override { chosen_->Start(); }
    void Sleep() override { chosen_->Sleep(); }
    void Close() override {
        if (chosen_)
            chosen_->Close();
    }
    bool Lost(std::string& why) override {
        if (!chosen_->Lost(why))
            return false;
        why = chosenName_ + ": " + why;
        return true;
    }
    bool RendersByItself() const override { return chosen_->RendersByItself(); }
    void Tend(bool quiet) override { chosen_->Tend(quiet); }
    bool WantsReopen(bool quiet) override { return chosen_->WantsReopen(quiet); }
    bool Reopen(std::string& error) override { return chosen_->Reopen(error); }

  private:
    std::unique_ptr<OutputBackend> Make(const std::string& name) const {
        if (name == "pipewire")
            return MakePipeWireOutput(options_.pipewire);
        if (name == "pulseaudio")
            return MakePulseOutput(options_.pulse);
        if (name == "sdl")
            return MakeSdlOutput(options_.sdl);
        return nullptr;
    }

    const DesktopOutputOptions options_;
    std::unique_ptr<OutputBackend> chosen_;
    std::string chosenName_;
    std::string skipped_;  // why the outputs before it could not be prepared
};

}  // namespace

bool SdlOutputFirst() {
    return OutputsToTry().front() == "sdl";
}

void StartOpeningDesktopOutput() {
    const std::string first = OutputsToTry().front();
    if (first == "sdl") {
        StartOpeningSdlAudio();
        return;
    }
    // Detached: it only opens them, and their first callers on any thread wait for it. Where no
    // thread can start, those first callers open them.
    try {
        std::thread([first] {
            if (first == "pipewire")
                PipeWire();
            Pulse();
        }).detach();
    } catch (const std::system_error&) {
    }
}

std::unique_ptr<OutputBackend> MakeDesktopOutput(const DesktopOutputOptions& options) {
    return std::make_unique<DesktopOutput>(options);
}

}  // namespace sound::output
