// Where the mixed sound goes: an audio output that asks for one period of sound at a time.
//
// Threads: the device layer calls a back-end from its control side only (the window's thread and
// its service thread, one at a time, under its control mutex). Between Start and Close the
// back-end calls the renderer from a thread of its own, the audio thread; after Close returns no
// render runs and none will until the next Open and Start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sound::mixer {

class OutputRenderer {
  public:
    // Audio thread: fills out with frames x 2 interleaved float samples. Never blocks.
    virtual void RenderOutput(float* out, int frames) noexcept = 0;

  protected:
    ~OutputRenderer() = default;
};

class OutputBackend {
  public:
    virtual ~OutputBackend() = default;
    // Brings up the audio system, once, before anything else; false with the reason in error.
    virtual bool Prepare(std::string& error) = 0;
    // Opens the default output for float stereo at the rate it prefers, silent until Start, and
    // returns that rate; 0 when no output could be opened, with the reason in error.
    virtual int32_t Open(OutputRenderer& renderer, std::string& error) = 0;
    // Starts the renders of the output just opened.
    virtual void Start() = 0;
    // Closes the open output, if any; afterwards no render runs.
    virtual void Close() = 0;
    // The lost-device signal: true once the open output has stopped for good (its server went
    // away, its device was unplugged). The device layer then closes it and opens the default
    // output again.
    virtual bool Lost() = 0;
};

// Through PulseAudio (SDL2's pulseaudio driver, also a desktop's pipewire-pulse) SDL2 asks the
// server for a buffer of one period, so that one number would set both the margin against a late
// audio thread and the delay of every sound. There the server is asked for a buffer of its own
// instead, through libpulse's PULSE_LATENCY_MSEC (unless the user has set it), and SDL calls back
// every periodFrames frames: a new sound waits for the next short period and the buffer alone.
struct PulseBuffer {
    int32_t periodFrames = 128;  // 2.7 ms at 48 kHz
    // The server's whole buffer: its queue for the stream and, a quarter of it, the sink's own.
    // At 14 ms and less a bare pacat as well as our output ran dry within seconds when six
    // servers played at once on an otherwise idle machine (a sink's quarter of 3.5 ms was too
    // short to be woken in time); 17 ms ran dry once in thirty runs, 20 ms never. A new sound
    // reaches the sink about 14 ms after its Play (bench_heard_latency).
    int32_t bufferMs = 20;
};

// Asks libpulse for the buffer pulse names, unless the user has set PULSE_LATENCY_MSEC himself.
// It writes the process environment, which no other thread may read meanwhile: a program calls it
// before it starts threads (the factory of the device layer calls it too, for programs that do
// not).
void AskPulseAudioForBuffer(const PulseBuffer& pulse);

// The program's back-end: SDL2's default output, SDL calling back every periodFrames frames
// (fallbackRate when the output names no rate of its own), or as pulse says through PulseAudio.
std::unique_ptr<OutputBackend> MakeSdlOutput(int32_t periodFrames, int32_t fallbackRate,
                                             PulseBuffer pulse = {});

}  // namespace sound::mixer
