// SDL2's output: the default output device through SDL2, opened at run time
// (sdl_audio_library.h). The program plays through it where no desktop sound server answers, or
// where the user names it or an SDL driver (output_choice.h).
#pragma once

#include <cstdint>
#include <memory>

#include "sound/output/output_backend.h"

namespace sound::output {

// Through PulseAudio (SDL2's pulseaudio driver, also a desktop's pipewire-pulse where the user
// names that driver: the player takes SDL2's PipeWire driver there otherwise) SDL2 asks the server
// for a buffer of one period, and the server plays a gap once the audio thread, its own threads or
// its sink's are late by about half of it, as they are on a machine busy compiling
// (docs/benchmarks.md). So libpulse is asked for a buffer of
// bufferMs (PULSE_LATENCY_MSEC) unless the user has set one: a sound is heard later by the
// difference. It writes the process environment, which no other thread may read meanwhile: a
// program calls it before it starts threads (the player through WriteOutputsEnvironment,
// where SDL2 comes first).
void AskPulseAudioForBuffer(int32_t bufferMs);
// SDL2's drivers name the stream and its application but give it no icon and no application id,
// and its PipeWire driver names the node after the stream and gives it the role "Game", which
// would have the server remember its sink and volume for every program of that role (see
// stream_identity.h). libpulse adds the program's own from PULSE_PROP, libpipewire from
// PIPEWIRE_PROPS, each unless the user has set it. It writes the environment, as above.
void NameSdlStreams();

struct SdlOutputOptions {
    // SDL calling back every periodFrames frames: 21.3 ms at 48 kHz, which plays without dropouts
    // also on a busy machine where the period is the output's whole buffer (SDL's PipeWire
    // driver, ALSA),
    int32_t periodFrames = 1024;
    // except through SDL2's PipeWire driver (the default where a PipeWire server runs), where the
    // period starts there and halves, down to shortestPeriodFrames, as the callbacks prove they
    // come on time for the shorter one (adaptive_period.h; the latencies: docs/benchmarks.md).
    int32_t shortestPeriodFrames = 256;
    // The rate asked for when the output names none of its own.
    int32_t fallbackRate = 48000;
    // Through PulseAudio, the server's buffer: two such periods. Not read by the output: the
    // program passes it to AskPulseAudioForBuffer before it starts threads.
    int32_t pulseBufferMs = 43;
};

// Starts opening SDL2's audio and its libraries on a thread of their own and returns at once; the
// first output to need them waits for it.
void StartOpeningSdlOutput();

// SDL2's default output; where a PipeWire server runs and SDL_AUDIODRIVER names no driver,
// through SDL2's PipeWire driver. Its audio thread is SDL2's, one per device opened: a reopen
// opens the next device beside the one playing.
std::unique_ptr<OutputBackend> MakeSdlOutput(const SdlOutputOptions& options);

}  // namespace sound::output
