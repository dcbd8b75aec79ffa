// The peer of the player in bench_heard_latency: the least an SDL2 program does to make a sound
// on a key press. It opens the default output (float stereo at the output's own rate, periods
// of the frames given as argument 1) with a callback that plays silence until told to play,
// then a 1 kHz tone at -6 dBFS that starts at full level on its first frame.
// Commands, one letter a line on standard input: p plays (and answers with the steady-clock
// time, in ns, at which it took the command), s goes silent, q quits. "ready" is printed once
// the output runs.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> playing{false};
int rate = 48000;
double phase = 0;  // the audio thread's

void SDLCALL Callback(void*, Uint8* stream, int length) {
    auto* out = reinterpret_cast<float*>(stream);
    const int frames = length / static_cast<int>(2 * sizeof(float));
    if (!playing.load(std::memory_order_relaxed)) {
        phase = 0;
        for (int i = 0; i < 2 * frames; ++i)
            out[i] = 0.0f;
        return;
    }
    const double step = 2.0 * M_PI * 1000.0 / rate;
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<float>(0.5 * std::cos(phase));
        out[2 * i] = sample;
        out[2 * i + 1] = sample;
        phase = std::fmod(phase + step, 2.0 * M_PI);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec want{};
    SDL_AudioSpec preferred{};
    char* name = nullptr;
    // SDL2's PipeWire driver reports 0 for a sink that names no rate: 48 kHz then, as the player.
    want.freq = SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.freq > 0
                    ? preferred.freq
                    : 48000;
    SDL_free(name);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(std::atoi(argv[1]));
    want.callback = Callback;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::fprintf(stderr, "SDL_OpenAudioDevice: %s\n", SDL_GetError());
        return 1;
    }
    rate = have.freq;
    SDL_PauseAudioDevice(device, 0);
    std::printf("ready\n");
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF && c != 'q';) {
        if (c == 'p') {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            playing.store(true);
            std::printf("%lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
        } else if (c == 's') {
            playing.store(false);
        }
    }
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    return 0;
}
