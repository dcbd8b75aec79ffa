// Band-limited resampling measured on the mixer's output over a table of steps (frequency /
// device rate) and device rates: THD+N, the strongest image or alias, and the passband's gain.
// "L", the lower rate, is the lower of the device's rate and the frequency the sound plays at.
//
// What is checked is what the mixer reaches now. At every step: tones to 0.45 L clean (THD+N
// under -112 dB, every image and alias under -114 dB), and flat within 0.1 dB: from the copies
// (which a mixer without deferred building makes at the play) and from the sound itself, as it
// plays before they are made or where they do not fit. Tones from 0.45 to 0.49 L keep their images
// and aliases 60 dB below them. A sound played faster loses what lies above the device's band: from
// 0.5 L (folding into the top of the band) 60 dB, from 0.56 L (folding below 0.44 L) 110 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "sound/decoding/sound_data.h"
#include "sound/device.h"
#include "sound/mixing/mixer.h"
#include "tests/support/frequency_drag.h"
#include "tests/support/made_sound.h"
#include "tests/support/tone_analysis.h"

namespace {

using namespace sound;
using namespace sound::mixing;
using namespace sound::resampling;
using namespace sound::decoding;

constexpr int32_t kSoundRate = 44100;
constexpr double kAmplitude = 0.5;
constexpr int kSettle = 4096;
constexpr int kAnalysed = 16384;

std::shared_ptr<const SoundData> ToneSound(double hz, int64_t frames) {
    return test_support::MakeSound(frames, kSoundRate, 1, [hz](int64_t i, int) {
        return static_cast<float>(
            kAmplitude * std::sin(2.0 * std::numbers::pi *
                                  std::fmod(hz * static_cast<double>(i), kSoundRate) / kSoundRate));
    });
}

// Interleaved output of a sound played once at `frequency`, from its first frame on.
std::vector<float> Play(Mixer& mixer, std::shared_ptr<const SoundData> sound, int frequency,
                        int frames, uint32_t flags = 0) {
    Voice voice(std::move(sound));
    EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, frequency, 0}));
    EXPECT_TRUE(mixer.Post({Command::Play, &voice, flags, 1}));
    std::vector<float> out(static_cast<size_t>(2 * frames));
    for (int done = 0; done < frames; done += 1000)
        mixer.Render(out.data() + 2 * done, std::min(1000, frames - done));
    EXPECT_TRUE(mixer.Post({Command::Stop, &voice, 0, 0}));
    std::vector<float> rest(2 * 1024);
    mixer.Render(rest.data(), 1024);
    return out;
}

std::vector<float> LeftChannel(const std::vector<float>& out, int from, int count) {
    std::vector<float> left(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        left[static_cast<size_t>(i)] = out[static_cast<size_t>(2 * (from + i))];
    return left;
}

// The left channel of a tone at `hz` played once at `frequency`: the analysed frames, after
// the kernel has settled.
std::vector<float> PlayedTone(Mixer& mixer, int deviceRate, double hz, int frequency) {
    const auto frames = static_cast<int64_t>((kSettle + kAnalysed) * frequency / deviceRate) + 512;
    return LeftChannel(Play(mixer, ToneSound(hz, frames), frequency, kSettle + kAnalysed), kSettle,
                       kAnalysed);
}

// A tone at x of the lower rate L (the lower of the device's and the rate it plays at), played
// once at `frequency` and analysed at the device.
tone_analysis::ToneFigures ToneAtFractionOfLowerRate(Mixer& mixer, int deviceRate, int frequency,
                                                     double x) {
    const double lower = std::min(deviceRate, frequency);
    const double hz = x * lower * kSoundRate / frequency;
    return tone_analysis::AnalyseTone(PlayedTone(mixer, deviceRate, hz, frequency), deviceRate,
                                      x * lower, kAmplitude);
}

// What a step plays from: the copies where made, the sound itself through a table of its kernel
// for the step, the sound itself with the kernel computed frame by frame (as before the table or
// a copy is there, or where neither fits).
struct Source {
    const char* name;
    bool copies, tables;
    void Apply(Mixer& mixer) const {
        mixer.UseRateCopies(copies);
        mixer.UseStepTables(tables);
    }
};
constexpr Source kSources[] = {{"from the copies", true, true},
                               {"from the sound itself, a table for the step", false, true},
                               {"from the sound itself, computed per frame", false, false}};

// Steps of the benchmark table and around them, from 0.1 to the largest the frequency control
// reaches on each device rate.
std::vector<int> Frequencies(int deviceRate) {
    std::vector<int> frequencies;
    // 1.3, 1.99 and 3.99: the longest kernels, on the sound itself and on the copies at 2/3 and 1/3
    // of its rate.
    for (double step : {0.1, 0.17, 0.3, 0.46, 0.505, 0.75, 0.9, 1.1, 1.3, 1.5, 1.99, 2.08, 2.5, 3.0,
                        3.99, 4.2, 4.54}) {
        const auto frequency = static_cast<int>(std::lround(step * deviceRate));
        if (frequency <= DSBFREQUENCY_MAX)
            frequencies.push_back(frequency);
        else if (step == 4.54)
            frequencies.push_back(DSBFREQUENCY_MAX);  // 4.535 on a 22050 Hz device
    }
    return frequencies;
}

TEST(ResamplingQualityTest, TonesInBandAreCleanAndFlatAtEveryStepAndDeviceRate) {
    for (int deviceRate : {22050, 44100, 48000}) {
        for (const Source source : kSources) {
            SCOPED_TRACE(source.name);
            for (int frequency : Frequencies(deviceRate)) {
                // A mixer of its own: each step's table is built at its play.
                Mixer mixer(deviceRate);
                source.Apply(mixer);
                double referenceGain = 0.0;
                for (double x : {0.02, 0.1, 0.25, 0.4, 0.45}) {
                    SCOPED_TRACE(std::to_string(deviceRate) + " Hz device, frequency " +
                                 std::to_string(frequency) + ", tone at " + std::to_string(x) +
                                 " L");
                    const tone_analysis::ToneFigures f =
                        ToneAtFractionOfLowerRate(mixer, deviceRate, frequency, x);
                    EXPECT_LT(f.thdnDb, -112.0);
                    EXPECT_LT(f.spurDb, -114.0) << "at " << f.spurHz << " Hz";
                    if (x == 0.02)
                        referenceGain = f.gainDb;
                    EXPECT_NEAR(f.gainDb, referenceGain, 0.1);
                    EXPECT_NEAR(f.gainDb, 0.0, 0.1);
                }
            }
        }
    }
}

// Tones from 0.45 to 0.49 L (at 0.5 L a tone is its own mirror) are let down the filters'
// transition, but every image and alias of them stays 60 dB below them (or, where the tone itself
// is cut, 120 dB below it as played). Up to 0.46 L they lose under 1 dB, up to 0.485 L under 30 dB,
// but for a sound played faster up to 4/3 of the device's rate: there the filtered copy for a band
// of steps cuts what lies above 0.5 / the band's highest step (at step 1.02, from 0.47 L on).
// Also at step 1.02, just above 1, where the image of a tone near 0.5 of the device's rate lies
// closest beside it.
TEST(ResamplingQualityTest, TonesAtTheTopOfTheBandKeepTheirImagesAndAliases60DbBelowThem) {
    for (int deviceRate : {22050, 44100, 48000}) {
        for (const Source source : kSources) {
            SCOPED_TRACE(source.name);
            std::vector<int> frequencies = Frequencies(deviceRate);
            frequencies.push_back(deviceRate + deviceRate / 50);
            for (int frequency : frequencies) {
                Mixer mixer(deviceRate);
                source.Apply(mixer);
                for (double x : {0.46, 0.47, 0.48, 0.485, 0.49}) {
                    SCOPED_TRACE(std::to_string(deviceRate) + " Hz device, frequency " +
                                 std::to_string(frequency) + ", tone at " + std::to_string(x) +
                                 " L");
                    const tone_analysis::ToneFigures f =
                        ToneAtFractionOfLowerRate(mixer, deviceRate, frequency, x);
                    // Against the tone as it comes out, or 60 dB below it as played where it is
                    // cut.
                    const double againstDb = f.gainDb - std::max(f.gainDb, -60.0);
                    EXPECT_LT(f.spurDb + againstDb, -60.0) << "at " << f.spurHz << " Hz";
                    EXPECT_LT(f.thdnDb + againstDb, -60.0);
                    const bool filtered = frequency > deviceRate && 3 * frequency < 4 * deviceRate;
                    if (x <= 0.46) {
                        EXPECT_GT(f.gainDb, -1.0);
                    } else if (x <= 0.485 && !filtered) {
                        EXPECT_GT(f.gainDb, -30.0);
                    }
                }
            }
        }
    }
}

// Just above 0.5 L a tone folds into the top of the band, beside where it is: the kernels' stop
// edge for a band of steps lies at 0.5 of the device's rate for the band's highest step.
TEST(ResamplingQualityTest, ASoundPlayedFasterLosesWhatLiesAboveTheDeviceBand) {
    struct Above {
        double x, limitDb;
    };
    for (int deviceRate : {22050, 44100, 48000}) {
        for (const Source source : kSources) {
            SCOPED_TRACE(source.name);
            for (int frequency : Frequencies(deviceRate)) {
                // A mixer of its own: each step's table is built at its play.
                Mixer mixer(deviceRate);
                source.Apply(mixer);
                if (frequency <= deviceRate)
                    continue;
                for (Above above : {Above{0.505, -60.0}, Above{0.52, -60.0}, Above{0.545, -60.0},
                                    Above{0.56, -110.0}, Above{0.7, -110.0}, Above{0.95, -110.0}}) {
                    const double hz = above.x * deviceRate * kSoundRate / frequency;
                    if (hz >= 0.5 * kSoundRate)
                        continue;
                    SCOPED_TRACE(std::to_string(deviceRate) + " Hz device, frequency " +
                                 std::to_string(frequency) + ", tone at " +
                                 std::to_string(above.x) + " L");
                    const tone_analysis::ToneFigures f = tone_analysis::AnalyseResidue(
                        PlayedTone(mixer, deviceRate, hz, frequency), deviceRate, kAmplitude);
                    EXPECT_LT(f.gainDb, above.limitDb);
                    EXPECT_LT(f.spurDb, above.limitDb) << "at " << f.spurHz << " Hz";
                }
            }
        }
    }
}

// The loops built for the baseline instruction set (a processor without AVX2 and FMA) render
// what the wide ones do, but for rounding: through ramps, a loop seam and every kind of step.
TEST(ResamplingQualityTest, BaselineLoopsRenderWhatTheWideOnesDo) {
    for (Interpolation interpolation : {Interpolation::BandLimited, Interpolation::Cubic}) {
        for (int frequency : {4800, 22050, 44100, 48000, 52800, 100000}) {
            SCOPED_TRACE("frequency " + std::to_string(frequency));
            Mixer wide(48000, interpolation), baseline(48000, interpolation);
            baseline.UseBaselineInstructions();
            const auto sound = ToneSound(1234.5, 3000);
            const std::vector<float> a = Play(wide, sound, frequency, 9000, DSBPLAY_LOOPING);
            const std::vector<float> b = Play(baseline, sound, frequency, 9000, DSBPLAY_LOOPING);
            double peak = 0.0, difference = 0.0;
            for (size_t i = 0; i < a.size(); ++i) {
                peak = std::max(peak, static_cast<double>(std::abs(a[i])));
                difference = std::max(difference, static_cast<double>(std::abs(a[i] - b[i])));
            }
            EXPECT_GT(peak, 0.4);
            EXPECT_LT(difference, 1e-5);
        }
    }
}

// Copies at lower rates (above step 4/3) and filtered ones: rendered from a copy
// and from the sound itself, a tone low in the band (where the kernels on the sound are flat too)
// comes out the same: the copy lies exactly where the sound does, in time and phase.
TEST(ResamplingQualityTest, ACopyAtAnotherRateLinesUpWithTheSound) {
    struct Case {
        int deviceRate, frequency, copy;
    };
    for (Case c :
         {Case{48000, 50000, RateCopies::kFirstFiltered},
          Case{22050, 27000, RateCopies::kFirstFiltered + 5},
          Case{48000, 70000, RateCopies::kThreeQuarters},
          Case{48000, 80000, RateCopies::kTwoThirds}, Case{44100, 100000, RateCopies::kHalf},
          Case{22050, 60000, RateCopies::kTwoFifths}, Case{22050, 66150, RateCopies::kThird},
          Case{22050, 100000, RateCopies::kQuarter}}) {
        for (uint32_t flags : {0u, static_cast<uint32_t>(DSBPLAY_LOOPING)}) {
            SCOPED_TRACE(std::to_string(c.deviceRate) + " Hz device, frequency " +
                         std::to_string(c.frequency) + (flags != 0 ? ", looping" : ""));
            Mixer copied(c.deviceRate), direct(c.deviceRate);
            direct.UseRateCopies(false);
            const int frames = kSettle + kAnalysed;
            // A length whole in every rung's frames: a looping copy then spans one repeat of
            // the sound, within the copies' share of memory.
            const int64_t length = (int64_t{frames} * c.frequency / c.deviceRate + 512) / 60 * 60;
            const auto sound = ToneSound(0.1 * c.deviceRate * kSoundRate / c.frequency, length);
            const std::vector<float> a = Play(copied, sound, c.frequency, frames, flags);
            EXPECT_NE(sound->rateCopies.Get(c.copy, flags != 0), nullptr);
            const std::vector<float> b = Play(direct, sound, c.frequency, frames, flags);
            double difference = 0.0;
            for (size_t i = 2 * kSettle; i < a.size(); ++i)
                difference = std::max(difference, static_cast<double>(std::abs(a[i] - b[i])));
            EXPECT_LT(difference, kAmplitude * 1e-4);
        }
    }
}

// A looping sound played from its copy joins its end to its start as the sound does: a tone
// of whole cycles in the loop stays clean across the seams, whatever the loop's length (the
// copy spans repeats of it enough to end on a whole frame of its own).
TEST(ResamplingQualityTest, ALoopPlayedFromACopyAtAnotherRateHasNoSeam) {
    constexpr int kDeviceRate = 22050;
    for (int frequency : {11025, 20001, 23000, 27000, 30000, 40000, 60000, 66150, 100000}) {
        for (int64_t length : {3000, 3001, 3002, 3003}) {
            SCOPED_TRACE("frequency " + std::to_string(frequency) + ", loop of " +
                         std::to_string(length) + " frames");
            Mixer mixer(kDeviceRate);
            const double hz = 150.0 * kSoundRate / static_cast<double>(length);
            const std::vector<float> out =
                Play(mixer, ToneSound(hz, length), frequency, kSettle + kAnalysed, DSBPLAY_LOOPING);
            const tone_analysis::ToneFigures f =
                tone_analysis::AnalyseTone(LeftChannel(out, kSettle, kAnalysed), kDeviceRate,
                                           hz * frequency / kSoundRate, kAmplitude);
            EXPECT_LT(f.thdnDb, -110.0);
            EXPECT_LT(f.spurDb, -110.0) << "at " << f.spurHz << " Hz";
            EXPECT_NEAR(f.gainDb, 0.0, 0.1);
        }
    }
}

// A glide moves between the sound and its copies (across step 1, 4/3 or 2) and between the
// kernels of neighbouring bands of steps, with a short crossfade each time: they are in phase, and
// differ only at the top of the band, where their transitions differ (by some decibels at 0.485
// L between neighbouring bands, whose stop edges lie 1 % apart). A tone there (0.485 L once the
// glide is over) is where a cut from one to the other splatters most: over the glide the output's
// strongest line below 0.3 L lies 75 to 95 dB below the tone with the crossfades, 64 to 75 dB
// with cuts between kernels. (What is left is the tone's own fall down the transition as the
// glide carries it there.) The same from the sound itself, which a sound plays until its copy is
// made, or always when its copies would take more memory than it does.
TEST(ResamplingQualityTest, AGlideMovesBetweenCopiesAndKernelsWithoutAClick) {
    constexpr int kDeviceRate = 48000;
    struct Glide {
        int from, to;
    };
    for (Glide glide : {Glide{46000, 50000}, Glide{50000, 46000}, Glide{50000, 55000},
                        Glide{62000, 66000}, Glide{90000, 95000}, Glide{94000, 98000}}) {
        for (const bool copies : {true, false}) {
            SCOPED_TRACE("glide from " + std::to_string(glide.from) + " to " +
                         std::to_string(glide.to) + (copies ? "" : ", from the sound itself"));
            Mixer mixer(kDeviceRate);
            mixer.UseRateCopies(copies);
            const double lower = std::min(kDeviceRate, glide.to);
            const double hz = 0.485 * lower * kSoundRate / glide.to;
            // Whole in every rung's frames: a looping copy spans one repeat, within the copies'
            // share of memory.
            Voice voice(ToneSound(hz, 39960));
            EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, glide.from, 0}));
            EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
            std::vector<float> out(2 * 8192);
            mixer.Render(out.data(), 4096);
            EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, glide.to, 0}));
            mixer.Render(out.data() + 2 * 4096, 4096);
            EXPECT_TRUE(mixer.Post({Command::Stop, &voice, 0, 0}));
            std::vector<float> rest(2 * 1024);
            mixer.Render(rest.data(), 1024);
            // The moves lie in a window around the glide; a Hann window over 2048 frames, whose
            // leakage from the tone (0.46 to 0.49 L over the glide) below 0.3 L is far below this.
            constexpr int kWindow = 2048;
            std::vector<double> windowed(kWindow);
            for (int i = 0; i < kWindow; ++i) {
                const size_t at = static_cast<size_t>(2 * (4096 - kWindow / 4 + i));
                const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kWindow);
                windowed[static_cast<size_t>(i)] = hann * out[at];
            }
            double strongest = 0.0;  // below 0.3 of the device's rate
            for (int bin = 1; bin < static_cast<int>(0.3 * kWindow); ++bin) {
                double re = 0.0, im = 0.0;
                for (int i = 0; i < kWindow; ++i) {
                    re += windowed[static_cast<size_t>(i)] *
                          std::cos(2.0 * std::numbers::pi * bin * i / kWindow);
                    im += windowed[static_cast<size_t>(i)] *
                          std::sin(2.0 * std::numbers::pi * bin * i / kWindow);
                }
                strongest = std::max(strongest, std::hypot(re, im));
            }
            // Against the tone's own peak in the same window (amplitude x the window's sum / 2).
            const double toneLevel = kAmplitude * kWindow / 4.0;
            // The kernels on the sound itself let a tone this high down a steeper transition
            // (from 0.444 to 0.498 of the device's rate above step 1): carried down it in 3 ms, or
            // moved between it and a copy (a sound's copies hold no more than the sound, so a
            // second filtered copy is not made), the tone splatters 61 to 69 dB below itself;
            // between copies 75 dB or more.
            EXPECT_LT(20.0 * std::log10(strongest / toneLevel + 1e-30), -60.0);
        }
    }
}

}  // namespace

// Whenever the tone lies above half the device's rate, during a drag of any speed and from the
// first fast change on, what comes out is what the steady state gives: from 0.55 of the device's
// rate (folding below 0.45) 100 dB down, from 0.5 to 0.55 60 dB; whether the copies the drag
// asks for are built yet or not.
TEST(ResamplingQualityTest, ADragIsCleanAtEveryMomentWhileItsCopiesAreMade) {
    for (int deviceRate : {48000, 22050}) {
        const std::vector<test_support::DragWindow> windows = test_support::DragThroughMixer(
            test_support::DragSound(10.0), test_support::DragFrequencies(), deviceRate);
        int measured = 0;
        for (size_t w = 0; w < windows.size(); ++w) {
            SCOPED_TRACE(std::to_string(deviceRate) + " Hz device, window " + std::to_string(w) +
                         ", tone at " + std::to_string(windows[w].tone));
            if (windows[w].tone >= 0.55) {
                EXPECT_LT(windows[w].levelDb, -100.0);
                ++measured;
            } else if (windows[w].tone >= 0.505) {
                EXPECT_LT(windows[w].levelDb, -60.0);
            }
        }
        EXPECT_GT(measured, 100);
    }
}
