// What a bare program does to play through SDL2: it opens the default output (48 kHz float stereo,
// 1024-frame periods) and keeps it playing silence until it ends.
#pragma once

#include <SDL.h>

#include <algorithm>

namespace bench_support {

inline bool OpenSilentSdlOutput() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = [](void*, Uint8* stream, int length) { std::fill_n(stream, length, Uint8{0}); };
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0)
        return false;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

}  // namespace bench_support
