#include "tests/support/sdl_device_options.h"

#include <memory>

namespace test_support {

sound::device_objects::DeviceOptions SdlDeviceOptions(const sound::output::SdlOutputOptions& sdl) {
    sound::output::AskPulseAudioForBuffer(sdl.pulseBufferMs);
    sound::output::StartOpeningSdlOutput();
    sound::device_objects::DeviceOptions options;
    options.fallbackRate = sdl.fallbackRate;
    options.makeOutput = [sdl]() -> std::shared_ptr<sound::output::OutputBackend> {
        return sound::output::MakeSdlOutput(sdl);
    };
    return options;
}

}  // namespace test_support
