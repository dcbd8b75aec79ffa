#include "sound/mixer/sdl_audio_library.h"

#include <thread>

#include "sound/mixer/runtime_library.h"

namespace sound::mixer {

namespace {

bool Fill(RuntimeLibrary& library, SdlAudioLibrary& f) {
    return library.Find("SDL_SetHint", f.SetHint) &&
           library.Find("SDL_InitSubSystem", f.InitSubSystem) &&
           library.Find("SDL_QuitSubSystem", f.QuitSubSystem) &&
           library.Find("SDL_GetError", f.GetError) &&
           library.Find("SDL_GetDefaultAudioInfo", f.GetDefaultAudioInfo) &&
           library.Find("SDL_free", f.Free) &&
           library.Find("SDL_OpenAudioDevice", f.OpenAudioDevice) &&
           library.Find("SDL_PauseAudioDevice", f.PauseAudioDevice) &&
           library.Find("SDL_CloseAudioDevice", f.CloseAudioDevice) &&
           library.Find("SDL_GetAudioDeviceStatus", f.GetAudioDeviceStatus);
}

}  // namespace

const SdlAudioLibrary* SdlAudio(std::string* error) {
    return OpenOnce<SdlAudioLibrary>("libSDL2-2.0.so.0", Fill, error);  // the soname of every 2.x
}

void StartOpeningSdlAudio() {
    // Detached: it only runs SdlAudio(), whose first caller on any thread waits for it.
    std::thread([] { SdlAudio(); }).detach();
}

}  // namespace sound::mixer
