// An output that plays only when pumped, for tests and benchmarks: the thread that calls Pump acts
// as the audio thread, frame by frame, with no clock of its own. It can record what it renders,
// refuse to open, lose its output and ask to be opened again on request.
//
// Threads: Pump and the test's controls may run on any thread; a mutex keeps them apart from the
// device layer's Open and Close (never held on a real audio thread: there is none here).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sound/output/output_backend.h"

namespace test_support {

class ManualOutput : public sound::output::OutputBackend {
  public:
    explicit ManualOutput(int32_t rate = 48000) : rate_(rate) {}

    // Renders frames through the open, started output (appended to Recorded() when recording);
    // false when none is open. Waits first for the kernels and copies the device is building.
    bool Pump(int frames);
    // Interleaved stereo of every frame pumped while recording.
    void Record(bool on);
    std::vector<float> Recorded();
    // Opens fail while refusing.
    void RefuseOpens(bool refuse);
    // The open output stops: Lost() until the next Open.
    void LoseOutput();
    // The open output asks to be opened again, at once or only once nothing sounds: WantsReopen
    // until the next Open or Reopen.
    void AskForReopen(bool whenQuiet = false);
    // Outputs opened so far.
    int Opens();
    // An output is open and started: Pump plays.
    bool IsPlaying();

    bool Prepare(std::string& error) override;
    int32_t Open(sound::output::OutputRenderer& renderer, std::string& error) override;
    void Start() override;
    void Close() override;
    bool Lost(std::string& why) override;
    // Renders come only when pumped: a test that pumps none has not stalled the output.
    bool RendersByItself() const override { return false; }
    bool WantsReopen(bool quiet) override;
    bool Reopen(std::string& error) override;

  private:
    const int32_t rate_;
    std::mutex mutex_;
    sound::output::OutputRenderer* renderer_ = nullptr;
    bool started_ = false;
    bool lost_ = false;
    bool reopenWanted_ = false;
    bool reopenWhenQuiet_ = false;
    bool refusing_ = false;
    bool recording_ = false;
    int opens_ = 0;
    std::vector<float> period_;
    std::vector<float> recorded_;
};

}  // namespace test_support
