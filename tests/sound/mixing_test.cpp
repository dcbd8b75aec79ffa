// The mixer pumped directly, without a device: each playback rule checked on the samples.
#include "sound/mixing/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "sound/device.h"
#include "sound/mixing/spsc_queue.h"
#include "tests/support/mixer_fixture.h"

namespace {

using namespace sound;
using namespace test_support;

class MixerTest : public MixerFixture {};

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
