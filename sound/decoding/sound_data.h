// Decoded sound, ready for the mixer: interleaved stereo floats with zero padding on both sides,
// so that the interpolation kernels can read past either end without bounds checks. Stereo files
// decode straight into it; mono is stored on both channels. Every sample is finite: a float file's
// NaN or infinity is decoded as 0 (silence), since no gain can bring it back to a sound and an
// output plays it as full-scale noise.
//
// Loading runs on the thread that loads (a thread of its own while the window's pumps, see
// direct_x.h). Its samples never change once loaded; it is shared by the buffer that owns it and
// the audio thread that reads it. Only rateCopies, the copies of it at other rates that the mixer
// makes for itself, is filled in later (rate_copy.h says how it is published).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sound/decoding/sample_buffer.h"
#include "sound/device.h"
#include "sound/resampling/rate_copy.h"

namespace sound::decoding {

// Zero frames before the first and after the last frame; at least half the longest
// interpolation kernel.
inline constexpr int64_t kSoundPadding = 80;

// Frames beyond which a sound is refused (about 45 minutes at 48 kHz; 1 GiB of stereo floats):
// before anything is allocated when the file's size tells its length (PCM), else as soon as the
// decoding passes it. All loaded sounds together are held to the budget of sample_buffer.h.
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

struct LoadResult {
    DeviceResult result;
    std::shared_ptr<const SoundData> sound;
};

// Reads WAV (every PCM width and float, WAVE_FORMAT_EXTENSIBLE, RF64), AIFF and AIFC, FLAC, Ogg
// (Vorbis, Opus) and MPEG audio (MP3), through libsndfile. Any other bytes are refused as
// unsupported from their first bytes, before libsndfile parses anything: its parsers of other
// formats never run. Fails with DEVICE_FILE_NOT_FOUND, DEVICE_READ_FAILED, DEVICE_EMPTY_SOUND,
// DEVICE_UNSUPPORTED_FORMAT, DEVICE_TOO_MANY_CHANNELS (any count above 2) or DEVICE_OUT_OF_MEMORY,
// with libsndfile's own words in the detail where it has them. The memory a load takes at its peak
// is the decoded sound's and a few hundred kilobytes more; past the budget it fails with
// DEVICE_OUT_OF_MEMORY.
LoadResult LoadSoundFile(const std::string& path);

// The same from bytes in memory (built-in sounds); name is used in messages.
LoadResult LoadSoundMemory(std::span<const unsigned char> bytes, const std::string& name);

}  // namespace sound::decoding
