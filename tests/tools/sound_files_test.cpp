// The two sounds that the build synthesizes: format, length, level, quiet ends, stereo spread.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sound/sound_bank.h"

namespace {

struct Decoded {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved stereo
};

// A failed open is reported here and yields no samples, on which the callers stop with their own
// ASSERT before they index anything.
Decoded Read(const std::string& name) {
    Decoded d;
    const std::string path = sound::RunningProgramFolder() + "/data/" + name;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &d.info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr)
        return d;
    d.samples.resize(static_cast<size_t>(d.info.frames * d.info.channels));
    sf_readf_float(file, d.samples.data(), d.info.frames);
    sf_close(file);
    return d;
}

// The bounds count single samples of both channels, not frames. Silence gives -180 dB through the
// floor instead of minus infinity.
double PeakDb(const std::vector<float>& s, size_t from, size_t to) {
    float peak = 0;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::abs(s[i]));
    return 20.0 * std::log10(std::max(peak, 1e-9f));
}

TEST(SoundFilesTest, BothSoundsHaveTheFixedFormatLengthPeakAndQuietEnds) {
    struct Case {
        const char* name;
        double seconds;
    };
    for (const Case& c : {Case{"Tada.wav", 1.5}, Case{"Chimes.wav", 2.5}}) {
        SCOPED_TRACE(c.name);
        const Decoded d = Read(c.name);
        ASSERT_FALSE(d.samples.empty());
        EXPECT_EQ(d.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(d.info.channels, 2);
        EXPECT_EQ(d.info.samplerate, 22050);
        // 1.5 s are 33075 frames; the tolerance allows about 220 more or fewer.
        EXPECT_NEAR(static_cast<double>(d.info.frames) / 22050.0, c.seconds, 0.01);
        // -1 dB is about 0.89 of full scale, which leaves a little headroom.
        EXPECT_NEAR(PeakDb(d.samples, 0, d.samples.size()), -1.0, 0.05);
        // The first and last millisecond stay far below the peak: no click.
        const size_t ms = 22 * 2;
        // At 22050 Hz, 22 frames are just under a millisecond, and each has two samples.
        EXPECT_LT(PeakDb(d.samples, 0, ms), -30.0);
        EXPECT_LT(PeakDb(d.samples, d.samples.size() - ms, d.samples.size()), -30.0);
        // The very first sample belongs to the left channel and the very last to the right.
        EXPECT_EQ(d.samples.front(), 0.0f);
        EXPECT_EQ(d.samples.back(), 0.0f);
    }
}

TEST(SoundFilesTest, ChimesMoveFromLeftToRight) {
    const Decoded d = Read("Chimes.wav");
    ASSERT_FALSE(d.samples.empty());
    // Sum of squares of one channel between two times in seconds. Frame f has its left sample at 2
    // * f and its right one after it; 0.35 s ends before frame 7717.
    auto energy = [&](double from, double to, int channel) {
        double sum = 0;
        for (size_t f = static_cast<size_t>(from * 22050); f < static_cast<size_t>(to * 22050);
             ++f) {
            sum += d.samples[2 * f + static_cast<size_t>(channel)] *
                   d.samples[2 * f + static_cast<size_t>(channel)];
        }
        return sum;
    };
    // The first bell rings on the left; the last, struck alone at 1.2 s, dominates the right.
    EXPECT_GT(energy(0.0, 0.35, 0), 4 * energy(0.0, 0.35, 1));
    // Starts a little after the strike at 1.2 s. The factor is 2 here and 4 above, so the right
    // side need not lead as clearly.
    EXPECT_GT(energy(1.25, 2.0, 1), 2 * energy(1.25, 2.0, 0));
}

}  // namespace
