// Where a voice's playback stands in its sound, and how it reads it: what the interpolating
// loops (tabulated_loop.h, stretched_loop.h) advance, and what the mixer chooses for them.
#pragma once

#include <cstdint>

namespace sound::resampling {

// One playhead over a sound: the main one of a voice, or its fading tail.
struct Playhead {
    int64_t position = 0;   // sound frame at or before the play point
    int64_t fraction = 0;   // play point beyond position, in 1/deviceRate of a frame
    int32_t frequency = 0;  // sound frames per second now
    bool looping = false;
    bool active = false;
    float envelope = 0.0f;  // start/stop ramp, 0 to 1
    float envelopeStep = 0.0f;
    int32_t envelopeLeft = 0;
    // What it reads: the sound itself (0), or 1 + the index of its copy in RateCopies, with the
    // kernel for kernelFrequency (0 before the first frame rendered). A change of either
    // crossfades from the old ones (fadingFrom, fadingFrequency) over kSourceFadeFrames.
    uint8_t source = 0;
    uint8_t fadingFrom = 0;
    int32_t fadeLeft = 0;
    int32_t kernelFrequency = 0;
    int32_t fadingFrequency = 0;
};

// Frames over which a playhead crossfades from one source or kernel to another: the two agree
// within a fraction of a decibel in the band and are in phase, so a short fade leaves no click.
// (Kernels of neighbouring bands of steps differ most at the top of the band: a cut from one to
// the other in a glide is heard there.)
inline constexpr int32_t kSourceFadeFrames = 64;

// Frequency glides, gain ramps and the kernel choice advance per chunk of this many frames.
inline constexpr int kMixChunkFrames = 64;

}  // namespace sound::resampling
