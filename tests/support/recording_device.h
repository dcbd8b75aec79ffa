// A recording double of the sound device interface. Every call is logged, in order, as one line
// of text ("#1.Play(0)"); any call can be made to fail with a chosen code. Buffers log their
// release ("#1.Released"), so tests see when the bank drops its reference.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sound/device.h"
#include "sound/sound_bank.h"

namespace test_support {

class RecordingDevice {
  public:
    RecordingDevice();

    // The factory to hand to SoundBank; counts how often the root object was created.
    sound::DirectX7Factory Factory();

    // The next call named `call` ("Play", "CreateEvent", ...) fails with `code`; it is logged
    // with " -> failed" appended. Several calls may be armed at once; each fires once, on its own
    // call (a call armed twice fails once, with the first code).
    void FailNext(const std::string& call, int32_t code);
    // The `nth` (1-based) next call named `call` fails.
    void FailNth(const std::string& call, int nth, int32_t code);

    // Runs inside every CreateSoundBufferFromFile, as a long load would run the device's pump.
    void WhileCreatingFromFile(std::function<void()> hook);

    // What GetFrequency reports for buffers created from now on.
    void SetInitialFrequency(int32_t frequency);

    // Calls the target of an event as the platform would; returns its result code.
    int32_t Fire(int32_t handle);

    const std::vector<std::string>& Log() const;
    void ClearLog();
    int RootObjectsCreated() const;
    int LiveBuffers() const;
    bool EventExists(int32_t handle) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace test_support
