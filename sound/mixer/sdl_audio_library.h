// SDL2's audio calls, opened at run time.
//
// Linked directly, SDL2 and what it depends on (PulseAudio with libsndfile's codecs, ALSA, the X11
// extensions, Wayland, DRM: about thirty libraries) are mapped and relocated before main runs,
// on the path from exec to the window. Opened here instead, the work can run on a thread of its
// own while the window starts, and a program that never plays never pays for it.
#pragma once

#include <SDL.h>

#include <string>

namespace sound::mixer {

struct SdlAudioLibrary {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_GetDefaultAudioInfo) GetDefaultAudioInfo;
    decltype(&SDL_free) Free;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
};

// The library, opened on the first call (which the others wait for); nullptr when it cannot be
// opened, with the reason in *error. Thread-safe. Never closed.
const SdlAudioLibrary* SdlAudio(std::string* error = nullptr);

// Starts opening the library on a thread of its own and returns at once.
void StartOpeningSdlAudio();

}  // namespace sound::mixer
