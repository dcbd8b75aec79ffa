#include "sound/output/pipewire_library.h"

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

const PipeWireLibrary* PipeWire(std::string* error) {
    return runtime_libraries::OpenOnce<PipeWireLibrary>(
        "libpipewire-0.3.so.0",
        SOUNDPLAYER_FILL_LIBRARY(SOUNDPLAYER_PIPEWIRE_FUNCTIONS, functions.Init(nullptr, nullptr)),
        error);
}

}  // namespace sound::output
