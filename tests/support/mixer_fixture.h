// The mixer pumped directly, without a device, for the tests of the mixing and resampling rooms:
// sounds made in memory, voices sent commands, the output rendered and measured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "sound/mixing/mixer.h"
#include "tests/support/made_sound.h"

namespace test_support {

using namespace sound::mixing;
using namespace sound::resampling;
using namespace sound::decoding;

inline constexpr int32_t kDeviceRate = 48000;

inline std::shared_ptr<const SoundData> MakeSound(
    int64_t frames, int32_t rate, const std::function<float(int64_t, int)>& sample) {
    return MakeSound(frames, rate, 2, sample);
}

inline std::shared_ptr<const SoundData> Constant(int64_t frames, float value,
                                                 int32_t rate = kDeviceRate) {
    return MakeSound(frames, rate, [value](int64_t, int) { return value; });
}

inline std::shared_ptr<const SoundData> Tone(int64_t frames, int32_t rate, double frequency) {
    return MakeSound(frames, rate, [=](int64_t i, int) {
        return static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    });
}

class MixerFixture : public ::testing::Test {
  protected:
    explicit MixerFixture(Interpolation interpolation = Interpolation::BandLimited)
        : mixer(kDeviceRate, interpolation) {}

    Voice& Add(std::shared_ptr<const SoundData> sound) {
        voices.push_back(std::make_unique<Voice>(std::move(sound)));
        return *voices.back();
    }
    void Send(Voice& voice, Command::Type type, int64_t value = 0, uint32_t serial = 0) {
        ASSERT_TRUE(mixer.Post({type, &voice, value, serial}));
    }
    // Interleaved stereo output of the next frames.
    std::vector<float> Render(int frames) {
        std::vector<float> out(static_cast<size_t>(2 * frames));
        for (int done = 0; done < frames; done += 480) {
            mixer.Render(out.data() + 2 * done, std::min(480, frames - done));
        }
        return out;
    }
    std::vector<Notice> Notices() {
        std::vector<Notice> all;
        Notice notice;
        while (mixer.PopNotice(notice))
            all.push_back(notice);
        return all;
    }
    int Ramp() const { return static_cast<int>(std::lround(kDeviceRate * Mixer::kRampSeconds)); }

    Mixer mixer;
    std::vector<std::unique_ptr<Voice>> voices;
};

inline int64_t SoundingFrames(const std::vector<float>& out) {
    int64_t count = 0;
    for (size_t i = 0; i < out.size(); i += 2)
        count += (out[i] != 0.0f || out[i + 1] != 0.0f);
    return count;
}

// Purity: the output against the best-fitting sine at the tone's frequency, in dB.
inline double PurityDb(const std::vector<float>& out, int from, int count, double frequency) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int i = from; i < from + count; ++i) {
        const double w = 2.0 * std::numbers::pi * frequency * i / kDeviceRate;
        const double s = std::sin(w), c = std::cos(w), y = out[static_cast<size_t>(2 * i)];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double signal = 0, residual = 0;
    for (int i = from; i < from + count; ++i) {
        const double w = 2.0 * std::numbers::pi * frequency * i / kDeviceRate;
        const double fit = a * std::sin(w) + b * std::cos(w);
        signal += fit * fit;
        const double e = out[static_cast<size_t>(2 * i)] - fit;
        residual += e * e;
    }
    return 10.0 * std::log10(signal / residual);
}

inline double RmsDb(const std::vector<float>& out, int from, int count) {
    double sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += out[static_cast<size_t>(2 * i)] * out[static_cast<size_t>(2 * i)];
    return 10.0 * std::log10(sum / count + 1e-30);
}

}  // namespace test_support
