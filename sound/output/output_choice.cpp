#include "sound/output/output_choice.h"

#include <cstdlib>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sound/output/library_logs.h"
#include "sound/output/pipewire_library.h"
#include "sound/output/pulse_library.h"
#include "sound/output/sdl_audio_library.h"

namespace sound::output {

namespace {

// Ends the reason when no output plays: what the user can do about it.
constexpr const char* kWhatIsNeeded =
    ". The player needs a running sound server (PipeWire or PulseAudio) or an ALSA device";

// The outputs, in the order they are tried where the user names none.
struct OutputEntry {
    const char* name;  // as DIRECTSOUND_PLAYER_OUTPUT names it
    std::unique_ptr<OutputBackend> (*make)(const DesktopOutputOptions& options);
    // Opens its libraries; the first caller on any thread does it, the others wait for it.
    void (*openLibraries)();
    // Opened ahead also when another output is tried first: light enough to cost nothing where
    // the first is kept. (SDL2 maps about thirty libraries.)
    bool openAhead;
    // The user's variable that names this output alone, set (its library's own), or null.
    const char* namedBy = nullptr;
    // Writes what it reads from the process environment, where it is the first to try; null
    // when it reads nothing there.
    void (*writeEnvironment)(const DesktopOutputOptions& options) = nullptr;
};

constexpr OutputEntry kOutputs[] = {
    {.name = "pipewire",
     .make = [](const DesktopOutputOptions& o) { return MakePipeWireOutput(o.pipewire); },
     .openLibraries = [] { PipeWire(); },
     .openAhead = true},
    {.name = "pulseaudio",
     .make = [](const DesktopOutputOptions& o) { return MakePulseOutput(o.pulse); },
     .openLibraries = [] { Pulse(); },
     .openAhead = true},
    // The buffer only where SDL2 comes first: libpulse would impose it on the native output's
    // stream too.
    {.name = "sdl",
     .make = [](const DesktopOutputOptions& o) { return MakeSdlOutput(o.sdl); },
     .openLibraries = [] { SdlAudio(); },
     .openAhead = false,
     .namedBy = "SDL_AUDIODRIVER",
     .writeEnvironment =
         [](const DesktopOutputOptions& o) { AskPulseAudioForBuffer(o.sdl.pulseBufferMs); }},
};

const OutputEntry* Find(const std::string& name) {
    for (const OutputEntry& entry : kOutputs) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

// "pipewire, pulseaudio or sdl"
std::string NameList() {
    const std::vector<std::string> names = OutputNames();
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return list;
}

struct OutputToTry {
    std::string name;
    const OutputEntry* entry;  // null: the user named an output there is none of
};

// The outputs to try, in turn: the one the user named, else the one a variable of its own
// library's names, else all.
std::vector<OutputToTry> OutputsToTry() {
    if (const char* named = std::getenv(kOutputVariable); named != nullptr && *named != '\0')
        return {{named, Find(named)}};
    for (const OutputEntry& entry : kOutputs) {
        if (entry.namedBy != nullptr && std::getenv(entry.namedBy) != nullptr)
            return {{entry.name, &entry}};
    }
    std::vector<OutputToTry> all;
    for (const OutputEntry& entry : kOutputs)
        all.push_back({entry.name, &entry});
    return all;
}

class DesktopOutput final : public OutputBackend {
  public:
    explicit DesktopOutput(const DesktopOutputOptions& options) : options_(options) {}

    bool Prepare(std::string& error) override {
        error.clear();
        for (const OutputToTry& candidate : OutputsToTry()) {
            std::string why;
            if (candidate.entry == nullptr) {
                why = std::string("unknown output (") + kOutputVariable + " takes " + NameList() +
                      ")";
            } else if (std::unique_ptr<OutputBackend> output = candidate.entry->make(options_);
                       output->Prepare(why)) {
                chosen_ = std::move(output);
                chosenName_ = candidate.name;
                skipped_ = error;
                return true;
            }
            error += (error.empty() ? "" : "; ") + candidate.name + ": " + why;
        }
        error += kWhatIsNeeded;
        return false;
    }

    // A failure names the outputs tried before it and why they were passed over, then it.
    int32_t Open(OutputRenderer& renderer, std::string& error) override {
        const int32_t rate = chosen_->Open(renderer, error);
        if (rate <= 0)
            error = (skipped_.empty() ? "" : skipped_ + "; ") + chosenName_ + ": " + error +
                    kWhatIsNeeded;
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
    const DesktopOutputOptions options_;
    std::unique_ptr<OutputBackend> chosen_;
    std::string chosenName_;
    std::string skipped_;  // why the outputs before it could not be prepared
};

}  // namespace

std::vector<std::string> OutputNames() {
    std::vector<std::string> names;
    for (const OutputEntry& entry : kOutputs)
        names.emplace_back(entry.name);
    return names;
}

void WriteOutputsEnvironment(const DesktopOutputOptions& options) {
    const OutputEntry* first = OutputsToTry().front().entry;
    if (first != nullptr && first->writeEnvironment != nullptr)
        first->writeEnvironment(options);
    NameSdlStreams();
    QuietPipeWireLog();
}

void StartOpeningDesktopOutput() {
    std::vector<const OutputEntry*> toOpen;
    for (const OutputToTry& candidate : OutputsToTry()) {
        if (candidate.entry != nullptr && (toOpen.empty() || candidate.entry->openAhead))
            toOpen.push_back(candidate.entry);
    }
    if (toOpen.empty())
        return;  // an unknown output named: Prepare says so
    // Detached: it only opens them, and their first callers on any thread wait for it. Where no
    // thread can start, those first callers open them.
    try {
        std::thread([toOpen = std::move(toOpen)] {
            for (const OutputEntry* entry : toOpen)
                entry->openLibraries();
        }).detach();
    } catch (const std::system_error&) {
    }
}

std::unique_ptr<OutputBackend> MakeDesktopOutput(const DesktopOutputOptions& options) {
    return std::make_unique<DesktopOutput>(options);
}

}  // namespace sound::output
