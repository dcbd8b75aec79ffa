// SDL2's audio calls, opened at run time.
//
// Linked directly, SDL2 and what it depends on (PulseAudio with libsndfile's codecs, ALSA, the X11
// extensions, Wayland, DRM: about thirty libraries) are mapped and relocated before main runs,
// on the path from exec to the window. Opened here instead, the work can run on a thread of its
// own while the window starts, and a program that never plays never pays for it.
#pragma once

#include <SDL.h>

#include <string>

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

// Every function the table holds, as X(member, SDL's name): one list for the table and its filling.
#define SOUNDPLAYER_SDL_AUDIO_FUNCTIONS(X)              \
    X(SetHint, SDL_SetHint)                             \
    X(InitSubSystem, SDL_InitSubSystem)                 \
    X(GetCurrentAudioDriver, SDL_GetCurrentAudioDriver) \
    X(QuitSubSystem, SDL_QuitSubSystem)                 \
    X(GetError, SDL_GetError)                           \
    X(GetDefaultAudioInfo, SDL_GetDefaultAudioInfo)     \
    X(Free, SDL_free)                                   \
    X(OpenAudioDevice, SDL_OpenAudioDevice)             \
    X(PauseAudioDevice, SDL_PauseAudioDevice)           \
    X(CloseAudioDevice, SDL_CloseAudioDevice)           \
    X(GetAudioDeviceStatus, SDL_GetAudioDeviceStatus)

struct SdlAudioLibrary {
    SOUNDPLAYER_SDL_AUDIO_FUNCTIONS(SOUNDPLAYER_LIBRARY_MEMBER)
};

// The library, opened on the first call (which the others wait for); nullptr when it cannot be
// opened, with the reason in *error. Thread-safe. Never closed.
const SdlAudioLibrary* SdlAudio(std::string* error = nullptr);

// Starts opening the library on a thread of its own and returns at once.
void StartOpeningSdlAudio();

}  // namespace sound::output
