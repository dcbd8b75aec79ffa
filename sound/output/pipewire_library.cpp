#include "sound/output/pipewire_library.h"

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

namespace {

bool Fill(runtime_libraries::RuntimeLibrary& library, PipeWireLibrary& functions) {
    SOUNDPLAYER_PIPEWIRE_FUNCTIONS(SOUNDPLAYER_FIND_LIBRARY_FUNCTION)
    functions.Init(nullptr, nullptr);
    return true;
}

}  // namespace

const PipeWireLibrary* PipeWire(std::string* error) {
    return runtime_libraries::OpenOnce<PipeWireLibrary>("libpipewire-0.3.so.0", Fill, error);
}

}  // namespace sound::output
