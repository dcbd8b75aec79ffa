#include "sound/output/pulse_library.h"

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

const PulseLibrary* Pulse(std::string* error) {
    return runtime_libraries::OpenOnce<PulseLibrary>(
        "libpulse.so.0", SOUNDPLAYER_FILL_LIBRARY(SOUNDPLAYER_PULSE_FUNCTIONS, ), error);
}

}  // namespace sound::output
