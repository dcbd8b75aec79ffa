// The device layer over SDL2's output, for tests and benchmarks that play through SDL2 (its dummy
// or disk driver, or a real server), set up as the program sets up SDL2 where that is its output.
#pragma once

#include "sound/device_objects/direct_x.h"
#include "sound/output/sdl_output.h"

namespace test_support {

// Options whose every device plays through a new SDL2 output with sdl's settings. It also asks
// libpulse for sdl.pulseBufferMs (unless the user chose a buffer) and starts opening SDL2 on a
// thread of its own: it writes the environment, so call it before the test starts threads.
sound::device_objects::DeviceOptions SdlDeviceOptions(
    const sound::output::SdlOutputOptions& sdl = {});

}  // namespace test_support
