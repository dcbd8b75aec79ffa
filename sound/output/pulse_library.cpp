#include "sound/output/pulse_library.h"

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

namespace {

bool Fill(runtime_libraries::RuntimeLibrary& library, PulseLibrary& functions) {
    SOUNDPLAYER_PULSE_FUNCTIONS(SOUNDPLAYER_FIND_LIBRARY_FUNCTION)
    return true;
}

}  // namespace

const PulseLibrary* Pulse(std::string* error) {
    return runtime_libraries::OpenOnce<PulseLibrary>("libpulse.so.0", Fill, error);
}

}  // namespace sound::output
