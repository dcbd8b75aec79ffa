// The program's own outputs to the desktop's sound servers, beside SDL2's (sdl_output.h): a
// stream of PipeWire's or of PulseAudio's kept connected from the first open on and put to sleep
// when quiet (Sleep), so that a Play after quiet is heard within the server's own latency, not
// after a stream opens and the graph links it, and an idle player costs no wakeup at all.
//
// Threads: as every output's (output_backend.h). The audio thread is the library's own:
// libpulse's threaded main loop, which also runs the stream's other callbacks; PipeWire's
// real-time data thread, beside a thread loop that runs the rest. The service thread takes the
// loop's lock (loop_lock.h) for every call on the library's objects.
#pragma once

#include <cstdint>
#include <memory>

#include "sound/output/output_backend.h"

namespace sound::output {

struct PulseOutputOptions {
    // The server's buffer for the stream, asked for short: what is queued ahead of a Play. On an
    // underflow (the machine too busy to keep it filled) it doubles, up to longestBufferMs, and
    // halves again after a calm while (pulse_output.cpp).
    int32_t bufferMs = 4;
    int32_t longestBufferMs = 64;
    // The rate asked for when the server names none (it plays at its sink's).
    int32_t fallbackRate = 48000;
};

struct PipeWireOutputOptions {
    // The graph's period the stream asks for, short; on missed cycles it doubles up to
    // longestPeriodFrames and comes down again as the cycles prove they hold
    // (adaptive_period.h), without reopening: the stream just asks the graph for another.
    int32_t periodFrames = 256;
    int32_t longestPeriodFrames = 1024;
    int32_t rate = 48000;
};

// PulseAudio's own protocol (also pipewire-pulse's): Prepare fails where no server answers.
std::unique_ptr<OutputBackend> MakePulseOutput(const PulseOutputOptions& options);
// PipeWire's own: Prepare fails where no PipeWire server answers.
std::unique_ptr<OutputBackend> MakePipeWireOutput(const PipeWireOutputOptions& options);

}  // namespace sound::output
