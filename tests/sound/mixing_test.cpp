// The mixer pumped directly, without a device: each playback rule checked on the samples.
#include "sound/mixing/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "sound/device.h"
#include "sound/mixing/spsc_queue.h"
#include "tests/support/made_sound.h"

namespace {

using namespace sound;
using namespace sound::mixing;
using namespace sound::resampling;
using namespace sound::decoding;

constexpr int32_t kDeviceRate = 48000;

std::shared_ptr<const SoundData> MakeSound(int64_t frames, int32_t rate,
                                           const std::function<float(int64_t, int)>& sample) {
    return test_support::MakeSound(frames, rate, 2, sample);
}

std::shared_ptr<const SoundData> Constant(int64_t frames, float value, int32_t rate = kDeviceRate) {
    return MakeSound(frames, rate, [value](int64_t, int) { return value; });
}

std::shared_ptr<const SoundData> Tone(int64_t frames, int32_t rate, double frequency) {
    return MakeSound(frames, rate, [=](int64_t i, int) {
        return static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    });
}

class MixerTest : public ::testing::Test {
  protected:
    explicit MixerTest(Interpolation interpolation = Interpolation::BandLimited)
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

int64_t SoundingFrames(const std::vector<float>& out) {
    int64_t count = 0;
    for (size_t i = 0; i < out.size(); i += 2)
        count += (out[i] != 0.0f || out[i + 1] != 0.0f);
    return count;
}

TEST_F(MixerTest, OnePlayLastsTheSoundAndReportsItsEndOnceThenPlaysAgainFromTheStart) {
    Voice& voice = Add(Constant(1000, 0.5f));
    Send(voice, Command::Play, 0, 1);
    const std::vector<float> first = Render(3000);
    EXPECT_EQ(SoundingFrames(first), 1000);
    EXPECT_FLOAT_EQ(first[2 * 500], 0.5f);
    const std::vector<Notice> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, Notice::Ended);
    EXPECT_EQ(notices[0].voice, &voice);
    EXPECT_EQ(voice.endedSerial.load(), 1u);
    EXPECT_EQ(mixer.SoundingVoices(), 0);

    // Back at the start: Play alone plays the whole sound again.
    Send(voice, Command::Play, 0, 2);
    EXPECT_EQ(SoundingFrames(Render(3000)), 1000);
    EXPECT_EQ(Notices().size(), 1u);
}

TEST_F(MixerTest, LoopWrapsSampleExactlyAndNeverReportsAnEnd) {
    const int64_t length = 777;
    Voice& voice = Add(MakeSound(length, kDeviceRate, [](int64_t i, int c) {
        return static_cast<float>(i + 1) / 1000.0f * (c == 0 ? 1.0f : -1.0f);
    }));
    Send(voice, Command::Play, DSBPLAY_LOOPING, 1);
    const std::vector<float> out = Render(5000);
    for (int64_t j = Ramp(); j < 5000; ++j) {
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(2 * j)],
                        static_cast<float>(j % length + 1) / 1000.0f)
            << j;
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(2 * j + 1)],
                        -static_cast<float>(j % length + 1) / 1000.0f);
    }
    EXPECT_TRUE(Notices().empty());
}

// The pause's fade plays on past the pause point; the resume starts where the fade ended, so no
// frame is heard twice.
TEST_F(MixerTest, PauseResumesWhereItsFadeEndedAndStopWithRewindStartsOver) {
    auto ramp = [](int64_t i, int) { return static_cast<float>(i) / 100000.0f; };
    Voice& voice = Add(MakeSound(48000, kDeviceRate, ramp));
    Send(voice, Command::Play, 0, 1);
    Render(1000);
    Send(voice, Command::Stop);
    const std::vector<float> faded = Render(1000);
    EXPECT_GT(SoundingFrames(faded), 0);  // a short fade, not a cut
    EXPECT_LE(SoundingFrames(faded), Ramp());
    EXPECT_EQ(voice.main.position, 1000 + Ramp());

    Send(voice, Command::Play, 0, 2);
    std::vector<float> resumed = Render(1000);
    for (int k = Ramp(); k < 1000; ++k) {
        ASSERT_FLOAT_EQ(resumed[static_cast<size_t>(2 * k)], ramp(1000 + Ramp() + k, 0)) << k;
    }

    Send(voice, Command::Stop);
    Send(voice, Command::SetPosition, 0);
    Send(voice, Command::Play, 0, 3);
    resumed = Render(1000);
    for (int k = Ramp(); k < 1000; ++k) {
        ASSERT_FLOAT_EQ(resumed[static_cast<size_t>(2 * k)], ramp(k, 0)) << k;
    }
    EXPECT_TRUE(Notices().empty());  // explicit stops never count as the end
}

TEST_F(MixerTest, VolumeAndPanFollowTheDecibelLaw) {
    struct Case {
        int32_t volume, pan;
    };
    const Case cases[] = {{0, 0},          {-100, 0},  {-600, 0},   {-2000, 0},
                          {-9999, 0},      {0, -3000}, {0, 3000},   {-1000, 2500},
                          {-1000, -10000}, {0, 10000}, {-10000, 0}, {-5000, -5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        Voice& voice = Add(Constant(48000, 0.5f));
        Send(voice, Command::SetVolume, c.volume);
        Send(voice, Command::SetPan, c.pan);
        Send(voice, Command::Play, DSBPLAY_LOOPING, 1);
        const std::vector<float> out = Render(2000);
        for (int channel = 0; channel < 2; ++channel) {
            const int32_t attenuation =
                c.volume + (channel == 0 ? std::min(0, -c.pan) : std::min(0, c.pan));
            const float measured = out[static_cast<size_t>(2 * 1500 + channel)] / 0.5f;
            if (attenuation <= -10000) {
                EXPECT_EQ(measured, 0.0f);
            } else {
                EXPECT_NEAR(20.0 * std::log10(measured), attenuation / 100.0, 0.01);
            }
        }
        Send(voice, Command::Stop);
        Render(1000);
    }
}

TEST_F(MixerTest, GainChangesWhilePlayingAreSmoothedWithoutJumps) {
    Voice& voice = Add(Constant(48000, 1.0f));
    Send(voice, Command::Play, DSBPLAY_LOOPING, 1);
    Render(1000);
    Send(voice, Command::SetVolume, -6000);
    Send(voice, Command::SetPan, 4000);
    const std::vector<float> out = Render(2000);
    float largestStep = 0.0f;
    for (size_t i = 2; i < out.size(); ++i)
        largestStep = std::max(largestStep, std::abs(out[i] - out[i - 2]));
    EXPECT_LT(largestStep, 0.01f);
    EXPECT_NEAR(out[2 * 1999 + 1], std::pow(10.0f, -3.0f), 1e-5);
}

TEST_F(MixerTest, DoubledFrequencyHalvesTheDurationAndStepsExactly) {
    Voice& voice = Add(Constant(4800, 0.5f));
    Send(voice, Command::SetFrequency, 2 * kDeviceRate);
    Send(voice, Command::Play, 0, 1);
    EXPECT_NEAR(static_cast<double>(SoundingFrames(Render(9600))), 2400.0, 40.0);
    EXPECT_EQ(Notices().size(), 1u);
}

TEST_F(MixerTest, TwoVoicesSumAndAReleasedVoiceIsHandedBack) {
    Voice& a = Add(Constant(48000, 0.25f));
    Voice& b = Add(Constant(48000, 0.5f));
    Send(a, Command::Play, DSBPLAY_LOOPING, 1);
    Send(b, Command::Play, DSBPLAY_LOOPING, 1);
    std::vector<float> out = Render(1000);
    EXPECT_FLOAT_EQ(out[2 * 900], 0.75f);

    // Released while playing, it fades out as on a stop, and is handed back once silent.
    Send(b, Command::Release);
    out = Render(1000);
    EXPECT_GT(out[2 * 10], 0.25f);
    EXPECT_LT(out[2 * 10], 0.75f);
    EXPECT_FLOAT_EQ(out[2 * (Ramp() + 10)], 0.25f);
    const std::vector<Notice> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, Notice::Released);
    EXPECT_EQ(notices[0].voice, &b);
    EXPECT_EQ(mixer.SoundingVoices(), 1);
}

// Whatever the voices hold and however loud they sum, the output is finite and within full
// scale: a sum past it is clipped there, and a NaN (which no loaded sound holds, but an overflow
// in the sum could make) is silence, not full scale.
TEST_F(MixerTest, TheOutputIsFiniteAndWithinFullScaleWhateverTheVoicesSum) {
    Voice& a = Add(Constant(48000, 0.75f));
    Voice& b = Add(Constant(48000, 0.75f));
    Send(a, Command::Play, DSBPLAY_LOOPING, 1);
    Send(b, Command::Play, DSBPLAY_LOOPING, 1);
    std::vector<float> out = Render(1000);
    EXPECT_EQ(out[2 * 900], 1.0f);
    Send(a, Command::Stop);
    Send(b, Command::Stop);
    Render(1000);

    // NaN, and sums that overflow to infinity and then to NaN (max - max after max + max).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max();
    Voice& broken = Add(MakeSound(48000, kDeviceRate, [&](int64_t i, int) {
        return i % 3 == 0 ? nan : (i % 3 == 1 ? big : -big);
    }));
    Voice& broken2 = Add(MakeSound(48000, kDeviceRate, [&](int64_t, int) { return big; }));
    for (const int32_t volume : {-10000, -5000, 0}) {
        SCOPED_TRACE(volume);
        Send(broken, Command::SetVolume, volume);
        Send(broken2, Command::SetVolume, volume);
        Send(broken, Command::Play, DSBPLAY_LOOPING, 1);
        Send(broken2, Command::Play, DSBPLAY_LOOPING, 1);
        out = Render(4800);
        for (size_t i = 2 * 1000; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << i;
            ASSERT_LE(std::abs(out[i]), volume == -10000 ? 0.0f : 1.0f) << i;
        }
    }
}

// A play from the sound's first frame starts exactly as recorded: no fade in, and at step 1 (the
// sound's rate is the device's) the very samples, nothing interpolated.
TEST_F(MixerTest, APlayFromTheFirstFrameStartsExactlyAsRecorded) {
    auto noise = [](int64_t i, int c) {
        return static_cast<float>(((i * 7919 + c * 104729) % 2001) - 1000) / 2000.0f;
    };
    Voice& voice = Add(MakeSound(4800, kDeviceRate, noise));
    Send(voice, Command::Play, 0, 1);
    const std::vector<float> out = Render(4800);
    for (int64_t i = 0; i < 4800; ++i) {
        ASSERT_EQ(out[static_cast<size_t>(2 * i)], noise(i, 0)) << i;
        ASSERT_EQ(out[static_cast<size_t>(2 * i + 1)], noise(i, 1)) << i;
    }
}

// The window's Delete posts a stop and the release in the same period: the sound fades out as on
// a stop instead of falling to nothing in one frame, and the voice comes back after the fade.
TEST_F(MixerTest, ADeleteWhilePlayingFadesOutLikeAStop) {
    Voice& voice = Add(Constant(48000, 0.5f));
    Send(voice, Command::Play, DSBPLAY_LOOPING, 1);
    Render(480);
    Send(voice, Command::Stop);
    Send(voice, Command::Release);
    const std::vector<float> out = Render(1000);
    EXPECT_GT(out[0], 0.49f);  // from full level
    for (int i = 1; i < Ramp(); ++i)
        ASSERT_LT(out[static_cast<size_t>(2 * i)], out[static_cast<size_t>(2 * i - 2)]) << i;
    EXPECT_EQ(SoundingFrames(out), Ramp());
    const std::vector<Notice> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, Notice::Released);
}

// With deferred building a post only asks for kernels and copies, and the builder's are the very
// ones a post would have built: the same samples.
TEST(MixerKernelTest, DeferredKernelsAreAskedForByPostsAndBuiltByTheBuilder) {
    auto play = [](Mixer& mixer, Voice& voice) {
        EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, 100000, 0}));
        EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
    };
    Mixer inline_(kDeviceRate);
    Voice a(Tone(22050, 22050, 1000.0));
    play(inline_, a);
    EXPECT_FALSE(inline_.KernelsOrCopiesWanted());

    Mixer deferred(kDeviceRate);
    deferred.DeferBuilding();
    EXPECT_FALSE(deferred.KernelsOrCopiesWanted());  // the sound itself needs none built
    Voice b(Tone(22050, 22050, 1000.0));
    play(deferred, b);
    EXPECT_TRUE(deferred.KernelsOrCopiesWanted());
    deferred.BuildKernelsAndCopies();
    EXPECT_FALSE(deferred.KernelsOrCopiesWanted());

    std::vector<float> x(2 * 4800), y(2 * 4800);
    inline_.Render(x.data(), 4800);
    deferred.Render(y.data(), 4800);
    EXPECT_TRUE(x == y);
}

// Above step 4/3 a post only asks for a lower-rate copy of the sound (of the kind played: looping
// or once), and the builder makes it; meanwhile the voice plays, from the sound itself.
TEST(MixerKernelTest, RateCopiesAreAskedForByPostsAndBuiltByTheBuilder) {
    Mixer mixer(kDeviceRate);
    mixer.DeferBuilding();
    mixer.BuildKernelsAndCopies();
    Voice voice(Tone(22050, 22050, 1000.0));
    EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, 100000, 0}));
    EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
    EXPECT_TRUE(mixer.KernelsOrCopiesWanted());
    std::vector<float> out(2 * 4800);
    mixer.Render(out.data(), 4800);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.4f);
    EXPECT_EQ(voice.sound->rateCopies.Get(RateCopies::kHalf, true), nullptr);
    mixer.BuildKernelsAndCopies();
    EXPECT_FALSE(mixer.KernelsOrCopiesWanted());
    EXPECT_NE(voice.sound->rateCopies.Get(RateCopies::kHalf, true), nullptr);
    EXPECT_EQ(voice.sound->rateCopies.Get(RateCopies::kHalf, false), nullptr);
    // step 2.08: only the copy that serves it, not the rungs below or above
    for (int index : {RateCopies::kTwoThirds, RateCopies::kTwoFifths, RateCopies::kQuarter})
        EXPECT_EQ(voice.sound->rateCopies.Get(index, true), nullptr);
}

// From step 1 to 4/3 the filtered copy for the step is asked for and built with the kernel that
// plays it: also by a mixer that finds the copy made by another, which renders the same.
TEST(MixerKernelTest, ACopyWithAKernelOfItsOwnComesWithItInEveryMixer) {
    struct Case {
        int32_t frequency;
        int copy;
    };
    for (Case c : {Case{52800, RateCopies::kFirstFiltered + 1},
                   Case{62000, RateCopies::kFirstFiltered + 7}}) {
        SCOPED_TRACE("frequency " + std::to_string(c.frequency));
        EXPECT_EQ(RateCopies::Serving(c.frequency, kDeviceRate), c.copy);
        const auto sound = Tone(22050, 22050, 1000.0);
        std::vector<float> outputs[2];
        for (std::vector<float>& out : outputs) {
            Mixer mixer(kDeviceRate);
            mixer.DeferBuilding();
            mixer.BuildKernelsAndCopies();
            Voice voice(sound);
            EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, c.frequency, 0}));
            EXPECT_TRUE(mixer.Post({Command::Play, &voice, 0, 1}));
            EXPECT_TRUE(mixer.KernelsOrCopiesWanted());
            mixer.BuildKernelsAndCopies();
            EXPECT_FALSE(mixer.KernelsOrCopiesWanted());
            EXPECT_NE(sound->rateCopies.Get(c.copy, false), nullptr);
            EXPECT_EQ(sound->rateCopies.Get(c.copy, true), nullptr);
            out.resize(2 * 4800);
            mixer.Render(out.data(), 4800);
            EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.4f);
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

// Below step 1 the sound plays from itself, cleanly (the quality tests), and takes no memory
// beyond its own: no copy at twice its rate, which would take twice as much.
TEST(MixerKernelTest, NoStepBelowOneCopiesTheSound) {
    const auto sound = Tone(22050, 22050, 1000.0);
    const int64_t held = SoundMemoryHeld();
    Mixer mixer(kDeviceRate);
    mixer.DeferBuilding();
    Voice voice(sound);
    EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, 11025, 0}));
    EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
    mixer.BuildKernelsAndCopies();
    for (int index = 0; index < RateCopies::kCount; ++index) {
        for (bool looping : {false, true})
            EXPECT_EQ(sound->rateCopies.Get(index, looping), nullptr);
    }
    EXPECT_EQ(SoundMemoryHeld(), held);
    std::vector<float> out(2 * 4800);
    mixer.Render(out.data(), 4800);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.4f);
}

// A device reopened at a lower rate puts a sounding voice above step 4/3: its copy is asked for
// then, not only at its next post.
TEST(MixerKernelTest, ANewDeviceRateAsksForTheCopiesOfTheSoundingVoices) {
    Mixer mixer(kDeviceRate);
    mixer.DeferBuilding();
    Voice voice(Tone(22050, 22050, 1000.0));
    EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, 44100, 0}));
    EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
    mixer.BuildKernelsAndCopies();
    std::vector<float> out(2 * 1024);
    mixer.Render(out.data(), 1024);
    EXPECT_FALSE(mixer.KernelsOrCopiesWanted());
    mixer.SetDeviceRate(22050);  // step 2
    EXPECT_TRUE(mixer.KernelsOrCopiesWanted());
    mixer.BuildKernelsAndCopies();
    EXPECT_NE(voice.sound->rateCopies.Get(RateCopies::kHalf, true), nullptr);
}

// A copy's memory counts against the sound memory budget: past it no copy is made, and the
// voice plays from the sound itself.
TEST(MixerKernelTest, ALowerRateCopyIsHeldToTheSoundMemoryBudget) {
    const auto sound = Tone(22050, 22050, 1000.0);
    const int64_t held = SoundMemoryHeld();
    SetSoundMemoryBudget(held + 4096);
    Mixer mixer(kDeviceRate);
    Voice voice(sound);
    EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, 100000, 0}));
    EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
    EXPECT_EQ(sound->rateCopies.Get(RateCopies::kHalf, true), nullptr);
    EXPECT_EQ(SoundMemoryHeld(), held);
    std::vector<float> out(2 * 4800);
    mixer.Render(out.data(), 4800);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.4f);

    SetSoundMemoryBudget(0);
    EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, 100001, 0}));
    EXPECT_NE(sound->rateCopies.Get(RateCopies::kHalf, true), nullptr);
    EXPECT_GE(SoundMemoryHeld() - held,
              static_cast<int64_t>(sound->samples.size() * sizeof(float) / 2));
}

// What no Render reads is given back: a copy the voice plays from stays; once the voice has moved
// to a step the copy does not serve, the copy goes within a few seconds, and the copy for the new
// step, which did not fit beside it, is made then; once the voice stops, that one goes too, and
// the memory held is the sound's alone again. (Real time: the copies' clock is the real one.)
TEST(MixerKernelTest, ACopyNoRenderReadsIsGivenBackAndMakesRoomForTheOneNeeded) {
    const int64_t before = SoundMemoryHeld();
    const auto sound = Tone(44100, 44100, 1000.0);
    const int64_t soundBytes = SoundMemoryHeld() - before;
    Mixer mixer(kDeviceRate);
    mixer.DeferBuilding();
    std::vector<float> out(2 * 480);
    // Renders 10 ms at a time as the device's threads would, until done() or `seconds` passed.
    auto runFor = [&](double seconds, const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
               seconds) {
            mixer.Render(out.data(), 480);
            mixer.ReleaseUnreadCopies();
            mixer.BuildKernelsAndCopies();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const auto never = [] { return false; };
    {
        Voice voice(sound);
        EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, 50000, 0}));
        EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
        mixer.BuildKernelsAndCopies();
        ASSERT_NE(sound->rateCopies.Get(RateCopies::kFirstFiltered, true), nullptr);
        runFor(2.5, never);  // longer than a copy may stay unread
        EXPECT_NE(sound->rateCopies.Get(RateCopies::kFirstFiltered, true), nullptr);
        EXPECT_TRUE(mixer.HoldsCopies());

        EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, 100000, 0}));  // the half rate
        mixer.BuildKernelsAndCopies();
        EXPECT_EQ(sound->rateCopies.Get(RateCopies::kHalf, true), nullptr);  // no room yet
        EXPECT_TRUE(
            runFor(4.0, [&] { return sound->rateCopies.Get(RateCopies::kHalf, true) != nullptr; }));
        EXPECT_EQ(sound->rateCopies.Get(RateCopies::kFirstFiltered, true), nullptr);
        EXPECT_LE(SoundMemoryHeld() - before, 2 * soundBytes);
        EXPECT_TRUE(mixer.Post({Command::Stop, &voice, 0, 0}));
        runFor(0.1, never);
    }
    EXPECT_TRUE(runFor(4.0, [&] { return !mixer.HoldsCopies(); }));
    EXPECT_EQ(sound->rateCopies.Get(RateCopies::kHalf, true), nullptr);
    EXPECT_EQ(SoundMemoryHeld() - before, soundBytes);
    EXPECT_EQ(mixer.KernelTableBytes(), 0);  // the kernels that played the copies went too
}

// A sweep over every step asks for a kernel table for each step a copy plays at: the tables stay
// within their budget, and the voice plays on (from a copy, or from the sound itself where the
// table for its step waits for room).
TEST(MixerKernelTest, TheKernelTablesStayWithinTheirBudgetThroughASweep) {
    Mixer mixer(kDeviceRate);
    mixer.DeferBuilding();
    Voice voice(Tone(44100, 44100, 1000.0));
    EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
    int64_t most = 0;
    for (int32_t frequency = 48000; frequency <= 100000; frequency += 250) {
        EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, frequency, 0}));
        mixer.BuildKernelsAndCopies();
        most = std::max(most, mixer.KernelTableBytes());
    }
    EXPECT_GT(most, KernelTables::kTableBudgetBytes / 2);
    EXPECT_LE(most, KernelTables::kTableBudgetBytes);
    std::vector<float> out(2 * 4800);
    mixer.Render(out.data(), 4800);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.4f);
}

// A copy taken out while a Render may be reading it is freed only once that Render is over: a
// reader that keeps loading the current copy and reading all of it, against a thread that keeps
// swapping copies, burying the old ones and freeing what it may (the sanitizer builds see any
// read of freed memory, and any race).
TEST(CopyReaderTest, ABuriedCopyOutlivesEveryRenderThatCouldReadIt) {
    std::atomic<const SoundData*> slot{nullptr};
    std::atomic<bool> done{false};
    std::atomic<int64_t> reads{0};
    std::thread audio([&] {
        CopyReader reader;
        float sum = 0.0f;
        while (!done.load()) {
            reader.Enter();
            if (const SoundData* copy = slot.load(std::memory_order_seq_cst)) {
                const float* frames = copy->Frames();
                for (int64_t i = 0; i < 2 * copy->frames; ++i)
                    sum += frames[i];
                reads.fetch_add(1);
            }
            reader.Leave();
        }
        EXPECT_GE(sum, 0.0f);
    });
    for (int round = 0; round < 2000 || reads.load() < 100; ++round) {
        auto copy = std::make_unique<SoundData>();  // silent: every sum stays 0
        copy->frames = 64;
        copy->samples.resize(static_cast<size_t>(2 * (64 + 2 * kSoundPadding)));
        std::unique_ptr<const SoundData> old(
            slot.exchange(copy.release(), std::memory_order_seq_cst));
        BuryCopy(std::move(old));
        FreeBuriedCopies();
    }
    done.store(true);
    audio.join();
    BuryCopy(std::unique_ptr<const SoundData>(slot.exchange(nullptr)));
    EXPECT_FALSE(FreeBuriedCopies());  // no reader renders: all freed
}

// A notice that finds its queue full is kept, not dropped: every end is reported and every
// released voice is handed back, in order, once the receiver has made room.
// The copies give way to the user's sounds: a sound played at every step takes copies only
// while all of it stays half the budget below it, and a sound that then fills the budget to the
// last megabyte, beside the first and its copies, still loads.
TEST(MixerKernelTest, TheCopiesNeverTakeTheRoomOfALoad) {
    const int64_t held = SoundMemoryHeld();
    constexpr int64_t kRoom = int64_t{64} << 20;
    SetSoundMemoryBudget(held + kRoom);
    const auto sound = Tone(500000, 22050, 1000.0);  // 4 MB
    const int64_t soundBytes = SoundMemoryHeld() - held;
    Mixer mixer(kDeviceRate);
    Voice voice(sound);
    EXPECT_TRUE(mixer.Post({Command::Play, &voice, DSBPLAY_LOOPING, 1}));
    for (int32_t frequency = 20000; frequency <= 100000; frequency += 2000)
        EXPECT_TRUE(mixer.Post({Command::SetFrequency, &voice, frequency, 0}));
    EXPECT_NE(sound->rateCopies.Get(RateCopies::kFirstFiltered, true), nullptr);
    EXPECT_LE(SoundMemoryHeld() - held, kRoom / 2);
    SampleBuffer load;
    EXPECT_NO_THROW(
        load.resize(static_cast<size_t>(kRoom - soundBytes - (1 << 20)) / sizeof(float)));
    SetSoundMemoryBudget(0);
}

TEST(MixerNoticeTest, AFullNoticeQueueLosesNoEndAndLeaksNoVoice) {
    Mixer mixer(kDeviceRate, Interpolation::BandLimited, 2, 2);  // room for 4 notices
    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<float> out(2 * 64);
    for (int i = 0; i < 6; ++i) {
        voices.push_back(std::make_unique<Voice>(Constant(10, 0.5f)));
        ASSERT_TRUE(mixer.Post({Command::SetStopEvent, voices.back().get(), 100 + i, 0}));
        ASSERT_TRUE(mixer.Post({Command::Play, voices.back().get(), 0, 1}));
        mixer.Render(out.data(), 64);
    }
    auto popAll = [&] {
        std::vector<Notice> all;
        Notice notice;
        while (mixer.PopNotice(notice))
            all.push_back(notice);
        return all;
    };
    std::vector<Notice> notices = popAll();
    ASSERT_EQ(notices.size(), 4u);
    mixer.Render(out.data(), 64);
    for (const Notice& late : popAll())
        notices.push_back(late);
    ASSERT_EQ(notices.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(notices[static_cast<size_t>(i)].type, Notice::Ended);
        EXPECT_EQ(notices[static_cast<size_t>(i)].stopEvent, 100 + i);
    }

    // Six releases into a queue that still holds four unread notices.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(mixer.Post({Command::Play, voices[static_cast<size_t>(i)].get(), 0, 2}));
        mixer.Render(out.data(), 64);  // ends again: an Ended notice each
    }
    for (auto& voice : voices) {
        ASSERT_TRUE(mixer.Post({Command::Release, voice.get(), 0, 0}));
        mixer.Render(out.data(), 64);
    }
    // Each voice's end comes before its release, after which it is the receiver's.
    std::vector<Voice*> ended, released;
    for (int round = 0; round < 10; ++round) {
        for (const Notice& notice : popAll()) {
            EXPECT_EQ(std::count(released.begin(), released.end(), notice.voice), 0);
            (notice.type == Notice::Released ? released : ended).push_back(notice.voice);
        }
        mixer.Render(out.data(), 64);
    }
    for (auto& voice : voices) {
        EXPECT_EQ(std::count(ended.begin(), ended.end(), voice.get()), 1);
        EXPECT_EQ(std::count(released.begin(), released.end(), voice.get()), 1);
    }
}

// Purity: the output against the best-fitting sine at the tone's frequency, in dB.
double PurityDb(const std::vector<float>& out, int from, int count, double frequency) {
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

double RmsDb(const std::vector<float>& out, int from, int count) {
    double sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += out[static_cast<size_t>(2 * i)] * out[static_cast<size_t>(2 * i)];
    return 10.0 * std::log10(sum / count + 1e-30);
}

TEST_F(MixerTest, BandLimitedResamplingIsPureAndRejectsAliases) {
    struct Case {
        const char* name;
        int32_t soundRate;
        int32_t playRate;  // frequency set on the voice
        double tone;       // in the sound
        bool aliases;      // lies where it would fold below 0.4 of the lower rate
    };
    const Case cases[] = {
        {"up from 22050", 22050, 22050, 0.4 * 22050, false},
        {"up from 44100", 44100, 44100, 0.38 * 44100, false},
        {"down from 96000", 96000, 96000, 0.4 * 48000, false},
        {"down, glide to 70000", 96000, 70000, 0.4 * 48000 * 96000 / 70000, false},
        {"alias from 96000", 96000, 96000, 0.65 * 48000, true},
        {"alias from 100000", 100000, 100000, 0.7 * 48000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voice& voice = Add(Tone(c.soundRate * 2, c.soundRate, c.tone));
        Send(voice, Command::SetFrequency, c.playRate);
        Send(voice, Command::Play, 0, 1);
        const std::vector<float> out = Render(24000);
        const double heard = c.tone * c.playRate / c.soundRate;
        if (c.aliases) {
            EXPECT_LT(RmsDb(out, 4000, 16384) - 20.0 * std::log10(0.5 / std::sqrt(2.0)), -90.0);
        } else {
            EXPECT_GT(PurityDb(out, 4000, 16384, heard), 90.0);
        }
        Send(voice, Command::Stop);
        Render(500);
    }
}

// The output reopened at another rate while sounds play: the kernels for the new rate are there
// before the voices render again, so playing sounds stay as clean.
TEST_F(MixerTest, AChangeOfDeviceRateKeepsPlayingVoicesClean) {
    mixer.SetDeviceRate(44100);
    Voice& pure = Add(Tone(96000 * 2, 96000, 0.4 * 48000));
    Voice& alias = Add(Tone(96000 * 2, 96000, 0.65 * 48000));
    Send(pure, Command::Play, 0, 1);
    Render(1000);  // at 44100
    mixer.SetDeviceRate(kDeviceRate);
    std::vector<float> out = Render(24000);
    EXPECT_GT(PurityDb(out, 4000, 16384, 0.4 * 48000), 90.0);
    Send(pure, Command::Stop);
    Render(500);

    mixer.SetDeviceRate(44100);
    Send(alias, Command::Play, 0, 1);
    Render(1000);
    mixer.SetDeviceRate(kDeviceRate);
    out = Render(24000);
    EXPECT_LT(RmsDb(out, 4000, 16384) - 20.0 * std::log10(0.5 / std::sqrt(2.0)), -90.0);
}

TEST_F(MixerTest, RationalSteppingDoesNotDriftOverTenMinutes) {
    mixer.SetInterpolation(Interpolation::Cubic);
    const int64_t length = 44100;
    Voice& voice = Add(Constant(length, 0.1f, 44100));
    Send(voice, Command::SetFrequency, 44101);
    Send(voice, Command::Play, DSBPLAY_LOOPING, 1);
    std::vector<float> block(2 * 4800);
    const int64_t frames = int64_t{kDeviceRate} * 600;
    for (int64_t done = 0; done < frames; done += 4800)
        mixer.Render(block.data(), 4800);
    // Set before the play, the frequency applies at once: every frame advances 44101/48000.
    const int64_t exact = (frames * 44101) / kDeviceRate;
    EXPECT_EQ(voice.main.position, exact % length);
}

class CubicMixerTest : public MixerTest {
  protected:
    CubicMixerTest() : MixerTest(Interpolation::Cubic) {}
};

TEST_F(CubicMixerTest, CubicModePlaysTheSameLengthAndIsReasonablyClean) {
    Voice& voice = Add(Constant(1000, 0.5f));
    Send(voice, Command::Play, 0, 1);
    EXPECT_EQ(SoundingFrames(Render(3000)), 1000);
    Voice& tone = Add(Tone(44100, 22050, 1000.0));
    Send(tone, Command::Play, 0, 1);
    EXPECT_GT(PurityDb(Render(24000), 4000, 16384, 1000.0), 40.0);
}

// The queue that carries commands to the audio thread: its capacity a power of two, full at
// exactly that many, and everything in order across two threads (under the thread sanitizer too).
TEST(SpscQueueTest, KeepsOrderAcrossThreadsAndRefusesWhenFull) {
    SpscQueue<int64_t> queue(100);
    ASSERT_EQ(queue.Capacity(), 128u);
    for (int64_t i = 0; i < 128; ++i)
        ASSERT_TRUE(queue.Push(i));
    EXPECT_FALSE(queue.Push(128));
    int64_t value = -1;
    for (int64_t i = 0; i < 128; ++i) {
        ASSERT_TRUE(queue.Pop(value));
        ASSERT_EQ(value, i);
    }
    EXPECT_FALSE(queue.Pop(value));

    constexpr int64_t kCount = 200000;
    std::thread producer([&] {
        for (int64_t i = 0; i < kCount;) {
            if (queue.Push(i))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    int64_t expected = 0;
    while (expected < kCount) {
        if (queue.Pop(value)) {
            ASSERT_EQ(value, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_FALSE(queue.Pop(value));
}

}  // namespace
