// Decoded sound, ready for the mixer: interleaved stereo floats with zero padding on both sides,
// so that the interpolation kernels can read past either end without bounds checks. Stereo files
// decode straight into it; mono is stored on both channels.
//
// Loading runs on the window's thread. A SoundData is immutable once loaded and is shared by the
// buffer that owns it and the audio thread that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sound/device.h"

namespace sound::mixer {

// Zero frames before the first and after the last frame; at least half the longest
// interpolation kernel.
inline constexpr int64_t kSoundPadding = 64;

// Frames beyond which a sound is refused before anything is allocated (about 45 minutes at
// 48 kHz; 1 GiB of stereo floats).
inline constexpr int64_t kMaxSoundFrames = int64_t{1} << 27;

// Leaves new floats uninitialised on resize: the decoder writes every frame itself, and zeroing
// tens of megabytes first would double the cost of a load.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using SampleVector = std::vector<float, UninitializedAllocator<float>>;

struct SoundData {
    int32_t sampleRate = 0;
    int32_t sourceChannels = 0;  // 1 or 2; mono is played on both channels
    int64_t frames = 0;
    SampleVector samples;  // 2 x (kSoundPadding + frames + kSoundPadding), interleaved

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

// Reads any file that libsndfile reads (WAV of every PCM width and float, WAVE_FORMAT_EXTENSIBLE,
// AIFF, FLAC, Ogg...). Fails with DEVICE_FILE_NOT_FOUND, DEVICE_READ_FAILED, DEVICE_EMPTY_SOUND,
// DEVICE_UNSUPPORTED_FORMAT, DEVICE_TOO_MANY_CHANNELS or DEVICE_OUT_OF_MEMORY, with libsndfile's
// own words in the detail where it has them.
LoadResult LoadSoundFile(const std::string& path);

// The same from bytes in memory (built-in sounds); name is used in messages.
LoadResult LoadSoundMemory(std::span<const unsigned char> bytes, const std::string& name);

}  // namespace sound::mixer
