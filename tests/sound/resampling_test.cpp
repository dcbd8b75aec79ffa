// The resampling room through the mixer that plays it: how cleanly a step plays, which kernels
// and copies at other rates a play asks for, how they are built, held to their budgets and given
// back, and when a copy taken out may be freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sound/decoding/sample_buffer.h"
#include "sound/device.h"
#include "sound/mixing/mixer.h"
#include "sound/resampling/copy_readers.h"
#include "sound/resampling/rate_copy.h"
#include "tests/support/mixer_fixture.h"

namespace {

using namespace sound;
using namespace test_support;

class ResamplingTest : public MixerFixture {};

// With deferred building a post only asks for kernels and copies, and the builder's are the very
// ones a post would have built: the same samples.
TEST(ResamplingCopiesTest, DeferredKernelsAreAskedForByPostsAndBuiltByTheBuilder) {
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
TEST(ResamplingCopiesTest, RateCopiesAreAskedForByPostsAndBuiltByTheBuilder) {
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
TEST(ResamplingCopiesTest, ACopyWithAKernelOfItsOwnComesWithItInEveryMixer) {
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
TEST(ResamplingCopiesTest, NoStepBelowOneCopiesTheSound) {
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
TEST(ResamplingCopiesTest, ANewDeviceRateAsksForTheCopiesOfTheSoundingVoices) {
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
TEST(ResamplingCopiesTest, ALowerRateCopyIsHeldToTheSoundMemoryBudget) {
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
TEST(ResamplingCopiesTest, ACopyNoRenderReadsIsGivenBackAndMakesRoomForTheOneNeeded) {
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
TEST(ResamplingCopiesTest, TheKernelTablesStayWithinTheirBudgetThroughASweep) {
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
TEST(ResamplingCopiesTest, TheCopiesNeverTakeTheRoomOfALoad) {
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

TEST_F(ResamplingTest, BandLimitedResamplingIsPureAndRejectsAliases) {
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
TEST_F(ResamplingTest, AChangeOfDeviceRateKeepsPlayingVoicesClean) {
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

TEST_F(ResamplingTest, RationalSteppingDoesNotDriftOverTenMinutes) {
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

class CubicResamplingTest : public MixerFixture {
  protected:
    CubicResamplingTest() : MixerFixture(Interpolation::Cubic) {}
};

TEST_F(CubicResamplingTest, CubicModePlaysTheSameLengthAndIsReasonablyClean) {
    Voice& voice = Add(Constant(1000, 0.5f));
    Send(voice, Command::Play, 0, 1);
    EXPECT_EQ(SoundingFrames(Render(3000)), 1000);
    Voice& tone = Add(Tone(44100, 22050, 1000.0));
    Send(tone, Command::Play, 0, 1);
    EXPECT_GT(PurityDb(Render(24000), 4000, 16384, 1000.0), 40.0);
}

}  // namespace
