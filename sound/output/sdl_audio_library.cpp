#include "sound/output/sdl_audio_library.h"

#include <system_error>
#include <thread>

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

const SdlAudioLibrary* SdlAudio(std::string* error) {
    return runtime_libraries::OpenOnce<SdlAudioLibrary>(
        "libSDL2-2.0.so.0", SOUNDPLAYER_FILL_LIBRARY(SOUNDPLAYER_SDL_AUDIO_FUNCTIONS, ),
        error);  // the soname of every 2.x
}

void StartOpeningSdlAudio() {
    // Detached: it only runs SdlAudio(), whose first caller on any thread waits for it. Where no
    // thread can start, that first caller opens it.
    try {
        std::thread([] { SdlAudio(); }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace sound::output
