// Which output the program plays through: PipeWire's own where a PipeWire server answers,
// PulseAudio's own where a PulseAudio server (or pipewire-pulse) answers, SDL2's otherwise. A
// user's SDL_AUDIODRIVER names SDL's driver, and so SDL2; DIRECTSOUND_PLAYER_OUTPUT (pipewire,
// pulseaudio or sdl) names the one output to try.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sound/output/native_output.h"
#include "sound/output/output_backend.h"
#include "sound/output/sdl_output.h"

namespace sound::output {

inline constexpr const char* kOutputVariable = "DIRECTSOUND_PLAYER_OUTPUT";

struct DesktopOutputOptions {
    PipeWireOutputOptions pipewire;
    PulseOutputOptions pulse;
    SdlOutputOptions sdl;
};

// The outputs' names as kOutputVariable takes them, in the order they are tried.
std::vector<std::string> OutputNames();

// Writes what the outputs read from the process environment: the first to try's own (SDL2's: the
// buffer libpulse asks for, sdl_output.h), and what any of them reads (the stream's names,
// NameSdlStreams; PipeWire's log level, library_logs.h). Call it before the program starts
// threads.
void WriteOutputsEnvironment(const DesktopOutputOptions& options);

// Starts opening the libraries of the outputs likely to be chosen (the first to try, and the
// light ones after it) on a thread of their own and returns at once; the first output to need
// one waits for it.
void StartOpeningDesktopOutput();

// The chosen output; its Prepare tries them in turn and keeps the first that prepares, or fails
// with what each said.
std::unique_ptr<OutputBackend> MakeDesktopOutput(const DesktopOutputOptions& options);

}  // namespace sound::output
