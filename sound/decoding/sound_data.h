// Decoded sound, ready for the mixer: interleaved stereo floats with zero padding on both sides,
// so that the interpolation kernels read across either end from the sound itself. Mono is stored
// on both channels. Every sample is finite (the loader, sound_loader.h, makes it so).
//
// Threads: made on the thread that loads it (sound_loader.h). Its samples never change once
// loaded; it is shared (shared_ptr) by the buffers and voices that play it, read by the audio
// thread as it renders and by the device's service thread as it makes the copies. Only
// rateCopies, the copies of it at other rates that the mixer makes for itself, is filled in later
// (rate_copy.h says how it is published).
#pragma once

#include <cstdint>

#include "sound/decoding/sample_buffer.h"
#include "sound/resampling/rate_copy.h"

namespace sound::decoding {

// Zero frames before the first and after the last frame, which a kernel's taps near either end
// read straight from the sound. Not every kernel's reach: what a longer one reads beyond the
// padding is gathered frame by frame as zeros (resampling/frame_access.h).
inline constexpr int64_t kSoundPadding = 80;

// Frames of the longest sound (about 45 minutes at 48 kHz; 1 GiB of stereo floats): the loader
// refuses a longer one. All loaded sounds together are held to the budget of sample_buffer.h.
inline constexpr int64_t kMaxSoundFrames = int64_t{1} << 27;
static_assert(int64_t{2 * sizeof(float)} * (kMaxSoundFrames + 2 * kSoundPadding) <=
                  kCopyHeadroomBytes,
              "the copies leave room for the largest sound");

struct SoundData {
    int32_t sampleRate = 0;
    int32_t sourceChannels = 0;  // 1 or 2; mono is played on both channels
    int64_t frames = 0;
    SampleBuffer samples;  // 2 x (kSoundPadding + frames + kSoundPadding), interleaved
    // Built later, for a sound played at a step where its kernels alone would fall short.
    mutable resampling::RateCopies rateCopies;

    // Frame i (left, right), i in [-kSoundPadding, frames + kSoundPadding).
    const float* Frames() const noexcept { return samples.data() + 2 * kSoundPadding; }
    float Sample(int64_t frame, int channel) const noexcept {
        return Frames()[2 * frame + channel];
    }
};

}  // namespace sound::decoding
