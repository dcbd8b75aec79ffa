#include "sound/output/pipewire_library.h"
#include "sound/output/pulse_library.h"
#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

namespace {

bool FillPulse(runtime_libraries::RuntimeLibrary& library, PulseLibrary& functions) {
    SOUNDPLAYER_PULSE_FUNCTIONS(SOUNDPLAYER_FIND_LIBRARY_FUNCTION)
    return true;
}

bool FillPipeWire(runtime_libraries::RuntimeLibrary& library, PipeWireLibrary& functions) {
    SOUNDPLAYER_PIPEWIRE_FUNCTIONS(SOUNDPLAYER_FIND_LIBRARY_FUNCTION)
    functions.Init(nullptr, nullptr);
    return true;
}

}  // namespace

const PulseLibrary* Pulse(std::string* error) {
    return runtime_libraries::OpenOnce<PulseLibrary>("libpulse.so.0", FillPulse, error);
}

const PipeWireLibrary* PipeWire(std::string* error) {
    return runtime_libraries::OpenOnce<PipeWireLibrary>("libpipewire-0.3.so.0", FillPipeWire,
                                                        error);
}

}  // namespace sound::output
