// Where a playhead becomes samples: the interpolating loops (tabulated_loop.h, stretched_loop.h)
// compiled for the baseline instruction set and, with AVX2 and FMA (twice the lanes' worth of
// work per instruction on the kernel sums, fused multiply-adds), for processors that have them;
// and the copy at step 1. Each renders `frames` frames of the sound from s, scaled by gains, added
// into out, and returns whether the playhead still sounds.
//
// Audio thread only: no allocation, no lock, no throw.
#pragma once

#include <cstdint>

#include "sound/decoding/sound_data.h"
#include "sound/resampling/exact_kernel.h"
#include "sound/resampling/interpolation.h"
#include "sound/resampling/playhead.h"
#include "sound/resampling/sinc_kernel.h"

namespace sound::resampling {

using ChunkGains = float[2 * kMixChunkFrames];

// Through a tabulated kernel (band-limited), or cubic (kernel unused).
template <Interpolation kMode>
bool BaselineFrames(const decoding::SoundData& sound, Playhead& s, const SincKernel& kernel,
                    const ChunkGains& gains, float* out, int frames, int64_t rate) noexcept;
bool WideBandLimitedFrames(const decoding::SoundData& sound, Playhead& s, const SincKernel& kernel,
                           const ChunkGains& gains, float* out, int frames, int64_t rate) noexcept;
bool WideCubicFrames(const decoding::SoundData& sound, Playhead& s, const SincKernel& kernel,
                     const ChunkGains& gains, float* out, int frames, int64_t rate) noexcept;
// (Functions of their own, not instances of a template: an instance would not keep the
// instruction set its template is declared for.)
template <Interpolation kMode>
inline bool WideFrames(const decoding::SoundData& sound, Playhead& s, const SincKernel& kernel,
                       const ChunkGains& gains, float* out, int frames, int64_t rate) noexcept {
    if constexpr (kMode == Interpolation::BandLimited)
        return WideBandLimitedFrames(sound, s, kernel, gains, out, frames, rate);
    else
        return WideCubicFrames(sound, s, kernel, gains, out, frames, rate);
}

// Through the stretched kernel for kernelFrequency, its taps computed per frame.
bool BaselineStretched(const decoding::SoundData& sound, Playhead& s, const StretchedKernel& kernel,
                       int64_t kernelFrequency, const ChunkGains& gains, float* out, int frames,
                       int64_t rate) noexcept;
bool WideStretched(const decoding::SoundData& sound, Playhead& s, const StretchedKernel& kernel,
                   int64_t kernelFrequency, const ChunkGains& gains, float* out, int frames,
                   int64_t rate) noexcept;

// At step 1 on a whole frame: the samples themselves.
bool CopyFrames(const decoding::SoundData& sound, Playhead& s, const ChunkGains& gains, float* out,
                int frames) noexcept;

}  // namespace sound::resampling
