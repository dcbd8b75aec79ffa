// Decoded sounds made in memory for tests and benchmarks, laid out as the loader leaves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "sound/decoding/sound_data.h"

namespace test_support {

// frames frames of sample(frame, channel) at rate: stereo, or mono stored on both channels (for
// a mono sound sample is asked for channel 0 alone).
inline std::shared_ptr<const sound::decoding::SoundData> MakeSound(
    int64_t frames, int32_t rate, int channels,
    const std::function<float(int64_t frame, int channel)>& sample) {
    using sound::decoding::kSoundPadding;
    auto sound = std::make_shared<sound::decoding::SoundData>();
    sound->sampleRate = rate;
    sound->sourceChannels = channels;
    sound->frames = frames;
    sound->samples.assign(static_cast<size_t>(2 * (frames + 2 * kSoundPadding)), 0.0f);
    for (int64_t i = 0; i < frames; ++i) {
        const float left = sample(i, 0);
        const auto at = static_cast<size_t>(2 * (i + kSoundPadding));
        sound->samples[at] = left;
        sound->samples[at + 1] = channels == 1 ? left : sample(i, 1);
    }
    return sound;
}

}  // namespace test_support
