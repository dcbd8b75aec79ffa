// The device objects over the manual output, pumped frame by frame by the test itself: the
// buffers' calls, loading, end-of-playback events, a lost or quiet output.
#include "sound/device_objects/direct_x.h"
#include "sound/device_objects/event_registry.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sound/output/adaptive_period.h"
#include "sound/output/memory_lock.h"
#include "sound/runtime_libraries/runtime_library.h"
#include "sound/sound_bank.h"
#include "sound/sound_errors.h"
#include "tests/support/manual_output.h"
#include "tests/support/sound_file_writer.h"
#include "tests/support/sounding.h"

namespace {

using namespace sound;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::FirstSounding;
using test_support::LastSounding;
using test_support::WaitFor;

// The waker of the window's event loop, played by the test's own thread: the flushes the device
// hands over wait here until the test runs them.
class FlushQueue {
  public:
    NotificationWaker Waker() {
        return [this](NotificationFlush flush) {
            std::lock_guard lock(mutex_);
            flushes_.push_back(std::move(flush));
            woken_.notify_all();
        };
    }
    // Runs the flushes as they come until done() holds; false when a minute passed first (the
    // service thread answers within milliseconds, also on a busy machine).
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!woken_.wait_until(lock, deadline, [&] { return !flushes_.empty(); }))
                return false;
            NotificationFlush flush = std::move(flushes_.front());
            flushes_.pop_front();
            lock.unlock();
            flush();
        }
        return true;
    }
    // Waits for a wake without running it.
    bool WaitForWake() {
        std::unique_lock lock(mutex_);
        return woken_.wait_for(lock, 60s, [&] { return !flushes_.empty(); });
    }
    int RunAll() {
        std::deque<NotificationFlush> flushes;
        {
            std::lock_guard lock(mutex_);
            flushes.swap(flushes_);
        }
        for (auto& flush : flushes)
            flush();
        return static_cast<int>(flushes.size());
    }

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::deque<NotificationFlush> flushes_;
};

class CountingTarget : public DirectXEvent {
  public:
    DeviceResult DXCallback(int32_t eventid) override {
        calls.push_back(eventid);
        threads.push_back(std::this_thread::get_id());
        return result;
    }
    std::vector<int32_t> calls;
    std::vector<std::thread::id> threads;
    DeviceResult result;
};

constexpr int kRate = 48000;

// The device layer over a manual output at 48 kHz. The output stays open through silence unless
// a test asks for it to close.
struct ManualDevice {
    explicit ManualDevice(NotificationWaker waker = {},
                          std::chrono::milliseconds closeWhenQuietFor = {})
        : output(std::make_shared<test_support::ManualOutput>(kRate)) {
        device_objects::DeviceOptions options;
        options.makeOutput = [shared = output] { return shared; };
        options.closeWhenQuietFor = closeWhenQuietFor;
        dx = device_objects::DirectXFactory(std::move(waker), options)();
        EXPECT_FALSE(dx->DirectSoundCreate("", ds).Failed());
    }
    BufferRef Load(const std::string& name, int32_t flags = 0) {
        DSBUFFERDESC description;
        description.Flags = flags;
        BufferRef buffer;
        EXPECT_FALSE(ds->CreateSoundBufferFromFile(RunningProgramFolder() + "/data/" + name,
                                                   description, {}, buffer)
                         .Failed());
        return buffer;
    }
    // Plays the output for that many frames, a period at a time.
    void Pump(int64_t frames) {
        for (int64_t done = 0; done < frames; done += 1024)
            ASSERT_TRUE(output->Pump(static_cast<int>(std::min<int64_t>(1024, frames - done))));
    }

    std::shared_ptr<test_support::ManualOutput> output;
    std::shared_ptr<DirectX7> dx;
    std::shared_ptr<DirectSound> ds;
};

// ---- The device layer, pumped by hand ------------------------------------------------------

TEST(DeviceObjectsTest, AnOutputThatCannotOpenMakesStartupFail) {
    auto output = std::make_shared<test_support::ManualOutput>();
    output->RefuseOpens(true);
    device_objects::DeviceOptions options;
    options.makeOutput = [output] { return output; };
    std::shared_ptr<DirectSound> device;
    const DeviceResult result =
        device_objects::DirectXFactory({}, options)()->DirectSoundCreate("", device);
    EXPECT_EQ(result.Code, DEVICE_NO_DEVICE);
    EXPECT_NE(result.Detail.find("refuses"), std::string::npos) << result.Detail;
}

// The program gives every device its output; a device given none, or a maker that makes none,
// fails to start with a reason, and nothing is left running.
TEST(DeviceObjectsTest, ADeviceGivenNoOutputFailsToStart) {
    device_objects::DeviceOptions withMaker;
    withMaker.makeOutput = [] { return std::shared_ptr<output::OutputBackend>(); };
    for (const device_objects::DeviceOptions& options :
         {device_objects::DeviceOptions{}, withMaker}) {
        std::shared_ptr<DirectSound> device;
        const DeviceResult result =
            device_objects::DirectXFactory({}, options)()->DirectSoundCreate("", device);
        EXPECT_EQ(result.Code, DEVICE_NO_DEVICE);
        EXPECT_NE(result.Detail.find("no output"), std::string::npos) << result.Detail;
        EXPECT_EQ(device, nullptr);
    }
}

TEST(DeviceObjectsTest, NaturalEndNotifiesOnTheOwnersThreadButStopAndLoopsNever) {
    FlushQueue queue;
    CountingTarget target;
    ManualDevice device(queue.Waker());
    struct Sound {
        bool looping;
        BufferRef buffer;
        int32_t handle = 0;
    };
    Sound once{false, {}}, stopped{false, {}}, looped{true, {}}, witness{false, {}};
    for (Sound* sound : {&once, &stopped, &looped, &witness}) {
        sound->buffer =
            device.Load("Chimes.wav", DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY);
        ASSERT_FALSE(device.dx->CreateEvent(&target, sound->handle).Failed());
        const DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, sound->handle};
        ASSERT_FALSE(sound->buffer->SetNotificationPositions(1, &stop).Failed());
        ASSERT_FALSE(sound->buffer->SetFrequency(100000).Failed());  // 0.55 s each
    }
    for (Sound* sound : {&once, &stopped, &looped})
        ASSERT_FALSE(sound->buffer->Play(sound->looping ? DSBPLAY_LOOPING : 0).Failed());
    device.Pump(kRate / 10);
    ASSERT_FALSE(stopped.buffer->Stop().Failed());
    device.Pump(2 * kRate);
    // Played last, the witness's end comes after any other the device could report.
    ASSERT_FALSE(witness.buffer->Play(0).Failed());
    device.Pump(kRate);
    ASSERT_TRUE(queue.RunUntil([&] { return target.calls.size() >= 2; }));
    EXPECT_EQ(target.calls, (std::vector<int32_t>{once.handle, witness.handle}));
    EXPECT_EQ(target.threads[0], std::this_thread::get_id());
}

TEST(DeviceObjectsTest, AnEventDestroyedBeforeItsSoundEndsIsNeverDelivered) {
    FlushQueue queue;
    CountingTarget target;
    ManualDevice device(queue.Waker());
    struct Sound {
        int32_t frequency;
        BufferRef buffer;
        int32_t handle = 0;
    };
    // Chimes at 100 kHz lasts 0.55 s. "destroyed" loses its event but keeps its buffer and plays
    // to its end; "released" loses its buffer while it plays; "witness", at half the speed,
    // ends last, so its notification comes after any that the other two could give.
    Sound destroyed{100000, {}}, released{100000, {}}, witness{50000, {}};
    for (Sound* sound : {&destroyed, &released, &witness}) {
        sound->buffer =
            device.Load("Chimes.wav", DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY);
        ASSERT_FALSE(device.dx->CreateEvent(&target, sound->handle).Failed());
        const DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, sound->handle};
        ASSERT_FALSE(sound->buffer->SetNotificationPositions(1, &stop).Failed());
        ASSERT_FALSE(sound->buffer->SetFrequency(sound->frequency).Failed());
    }
    ASSERT_FALSE(device.dx->DestroyEvent(destroyed.handle).Failed());
    for (Sound* sound : {&destroyed, &released, &witness})
        ASSERT_FALSE(sound->buffer->Play(0).Failed());
    device.Pump(kRate / 10);
    released.buffer.reset();
    device.Pump(2 * kRate);

    ASSERT_TRUE(queue.RunUntil([&] { return !target.calls.empty(); }));
    EXPECT_EQ(target.calls, std::vector<int32_t>{witness.handle});
    // "destroyed" did play to its end: stopped, it takes a notification position again.
    const DSBPOSITIONNOTIFY again{DSBPN_OFFSETSTOP, witness.handle};
    EXPECT_FALSE(destroyed.buffer->SetNotificationPositions(1, &again).Failed());
}

TEST(DeviceObjectsTest, AnEventDestroyedAfterItFiredIsNotDelivered) {
    FlushQueue queue;
    CountingTarget target;
    auto output = std::make_shared<test_support::ManualOutput>(kRate);
    device_objects::DeviceOptions options;
    options.makeOutput = [output] { return output; };
    SoundBank bank(device_objects::DirectXFactory(queue.Waker(), options), RunningProgramFolder());
    bank.InitSound(1);
    const SoundIndex id =
        bank.CreateSound("Tada.wav", True, False, True, True, False, False, False, &target);
    bank.SetSoundFrequency(id, 100000);
    bank.PlaySound(id);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(output->Pump(1024));  // 1.3 s; the sound lasts 0.33 s
    ASSERT_TRUE(queue.WaitForWake());
    bank.DeleteSound(id);
    EXPECT_EQ(queue.RunAll(), 1);
    EXPECT_TRUE(target.calls.empty());
}

// A failure that the handler hands back is not lost: the device writes it to standard error.
TEST(DeviceObjectsTest, AHandlersFailureIsWrittenToStandardError) {
    FlushQueue queue;
    CountingTarget target;
    target.result = DeviceResult::Fail(DEVICE_READ_FAILED, "the handler could not go on");
    ManualDevice device(queue.Waker());
    BufferRef buffer = device.Load("Chimes.wav", DSBCAPS_CTRLPOSITIONNOTIFY);
    int32_t handle = 0;
    ASSERT_FALSE(device.dx->CreateEvent(&target, handle).Failed());
    const DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, handle};
    ASSERT_FALSE(buffer->SetNotificationPositions(1, &stop).Failed());
    ASSERT_FALSE(buffer->Play(0).Failed());
    device.Pump(3 * kRate);
    ::testing::internal::CaptureStderr();
    const bool delivered = queue.RunUntil([&] { return !target.calls.empty(); });
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(delivered);
    EXPECT_NE(written.find("event " + std::to_string(handle) +
                           " failed (code 9, read failed): " + "the handler could not go on"),
              std::string::npos)
        << written;
}

// Tada played from the start on a fresh device: half a second, then two seconds more.
std::vector<float> PlainTada() {
    ManualDevice device;
    BufferRef tada = device.Load("Tada.wav");
    device.output->Record(true);
    EXPECT_FALSE(tada->Play(0).Failed());
    device.Pump(kRate / 2);
    device.Pump(2 * kRate);
    return device.output->Recorded();
}

TEST(DeviceObjectsTest, ANewBufferIsSilentUntilPlayedAndARewindWhilePlayingStartsItOver) {
    const std::vector<float> plain = PlainTada();
    ManualDevice device;
    BufferRef tada = device.Load("Tada.wav");
    device.output->Record(true);
    device.Pump(kRate / 2);
    ASSERT_FALSE(tada->Play(0).Failed());
    device.Pump(kRate / 2);  // half a second into the sound, rewind it
    ASSERT_FALSE(tada->SetCurrentPosition(0).Failed());
    device.Pump(2 * kRate);
    const std::vector<float> played = device.output->Recorded();
    EXPECT_EQ(FirstSounding(played), kRate / 2 + FirstSounding(plain));
    EXPECT_EQ(LastSounding(played), kRate + LastSounding(plain));
}

// A float file full of NaN and infinities around a tone plays as the same file with silence in
// their place: not a sample louder at the highest volume, and silent at the lowest.
TEST(DeviceObjectsTest, NonFiniteSamplesInAFilePlayAsSilence) {
    const float bad[3] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
    auto play = [](const std::vector<float>& replacements, int32_t volume) {
        const std::string path =
            (fs::temp_directory_path() / ("non_finite_" + std::to_string(getpid()) + ".wav"))
                .string();
        EXPECT_TRUE(test_support::WriteSoundFile(
            path, {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 2}, 22050, [&](int i, int) {
                return i % 4 == 0 ? replacements[static_cast<size_t>(i / 4) % replacements.size()]
                                  : 0.25f * static_cast<float>(std::sin(2.0 * M_PI * i / 50.0));
            }));
        ManualDevice device;
        DSBUFFERDESC description;
        description.Flags = DSBCAPS_CTRLVOLUME;
        BufferRef buffer;
        EXPECT_FALSE(device.ds->CreateSoundBufferFromFile(path, description, {}, buffer).Failed());
        fs::remove(path);
        if (buffer == nullptr)
            return std::vector<float>{};
        EXPECT_FALSE(buffer->SetVolume(volume).Failed());
        device.output->Record(true);
        EXPECT_FALSE(buffer->Play(DSBPLAY_LOOPING).Failed());
        device.Pump(kRate / 2);
        return device.output->Recorded();
    };
    const std::vector<float> silenced = play({0.0f}, DSBVOLUME_MAX);
    const std::vector<float> loudest = play({bad[0], bad[1], bad[2]}, DSBVOLUME_MAX);
    const std::vector<float> quietest = play({bad[0], bad[1], bad[2]}, DSBVOLUME_MIN);
    ASSERT_EQ(loudest.size(), silenced.size());
    ASSERT_GT(*std::max_element(silenced.begin(), silenced.end()), 0.2f);
    for (size_t i = 0; i < loudest.size(); ++i) {
        ASSERT_EQ(loudest[i], silenced[i]) << i;
        ASSERT_EQ(quietest[i], 0.0f) << i;
    }
}

// A lost output, and one that asks to be opened again (for another period), are closed and
// opened again at once, and the sound plays on where it was, not a frame lost or repeated. One
// that asks to be opened again only once nothing sounds is left alone while the sound plays.
TEST(DeviceObjectsTest, AnOutputLostOrAskingForAReopenIsOpenedAgainAndPlaysOnWhereItWas) {
    const std::vector<float> plain = PlainTada();
    enum Why { kLost, kReopenNow, kReopenWhenQuiet };
    for (const Why why : {kLost, kReopenNow, kReopenWhenQuiet}) {
        SCOPED_TRACE(why == kLost ? "lost" : why == kReopenNow ? "reopen now" : "when quiet");
        ManualDevice device;
        BufferRef tada = device.Load("Tada.wav");
        device.output->Record(true);
        ASSERT_FALSE(tada->Play(0).Failed());
        device.Pump(kRate / 2);
        if (why == kLost)
            device.output->LoseOutput();
        else
            device.output->AskForReopen(why == kReopenWhenQuiet);
        if (why == kReopenWhenQuiet) {
            // The service thread watches the output ten times a second.
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(device.output->Opens(), 1);
            device.Pump(2 * kRate);  // to the end of the sound, and on in silence
        }
        ASSERT_TRUE(
            WaitFor([&] { return device.output->Opens() == 2 && device.output->IsPlaying(); }));
        device.Pump(2 * kRate);
        // What the sound would have played, then silence where it was pumped on.
        const std::vector<float> played = device.output->Recorded();
        ASSERT_GE(played.size(), plain.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), played.begin()));
        EXPECT_EQ(LastSounding(played), LastSounding(plain));
    }
}
// A second of silence closes the output; what is paused stays where it was, and the next play
// opens the output again and goes on from there, its end reported as before. A lost output with
// nothing to play stays closed until something is to sound.
TEST(DeviceObjectsTest, AQuietOutputClosesAndTheNextSoundOpensItAgain) {
    const std::vector<float> plain = PlainTada();
    FlushQueue queue;
    CountingTarget target;
    ManualDevice device(queue.Waker(), 1000ms);
    // Plays silence until the service thread has closed the output.
    const auto pumpUntilClosed = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (device.output->Pump(1024) && std::chrono::steady_clock::now() < deadline) {
        }
        return !device.output->IsPlaying();
    };
    BufferRef tada = device.Load("Tada.wav", DSBCAPS_CTRLPOSITIONNOTIFY);
    int32_t handle = 0;
    ASSERT_FALSE(device.dx->CreateEvent(&target, handle).Failed());
    const DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, handle};
    ASSERT_FALSE(tada->SetNotificationPositions(1, &stop).Failed());
    device.output->Record(true);
    ASSERT_FALSE(tada->Play(0).Failed());
    device.Pump(kRate / 2);
    ASSERT_FALSE(tada->Stop().Failed());
    device.Pump(kRate * 3 / 4);  // the stop's fade, then silence, but not yet a second of it
    EXPECT_TRUE(device.output->IsPlaying());
    ASSERT_TRUE(pumpUntilClosed());
    EXPECT_EQ(device.output->Opens(), 1);

    ASSERT_FALSE(tada->Play(0).Failed());
    ASSERT_TRUE(WaitFor([&] { return device.output->IsPlaying(); }));
    EXPECT_EQ(device.output->Opens(), 2);
    device.Pump(2 * kRate);
    ASSERT_TRUE(queue.RunUntil([&] { return !target.calls.empty(); }));
    EXPECT_EQ(target.calls, std::vector<int32_t>{handle});
    // Resumed where it was paused, not started over: as much is heard as of the plain sound
    // (give or take the fades), where a start from the beginning would add half a second.
    const auto soundingFrames = [](const std::vector<float>& samples) {
        int64_t frames = 0;
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
            frames += std::abs(samples[i]) > 1e-4f || std::abs(samples[i + 1]) > 1e-4f;
        return frames;
    };
    EXPECT_NEAR(static_cast<double>(soundingFrames(device.output->Recorded())),
                static_cast<double>(soundingFrames(plain)), kRate / 50);

    ASSERT_TRUE(pumpUntilClosed());
    device.output->LoseOutput();  // nothing to find: the output is closed already
    ASSERT_FALSE(tada->Play(0).Failed());
    ASSERT_TRUE(WaitFor([&] { return device.output->IsPlaying(); }));
    EXPECT_EQ(device.output->Opens(), 3);
}

// Given a pump, a file decodes on a thread of its own while the pump runs on the caller's, and
// ends with one finishing call; the sound is the same.
TEST(DeviceObjectsTest, ALoadWithAPumpDecodesAsideAndPumpsTheCaller) {
    std::vector<std::pair<bool, std::thread::id>> calls;
    auto output = std::make_shared<test_support::ManualOutput>(kRate);
    device_objects::DeviceOptions options;
    options.makeOutput = [output] { return output; };
    options.whileLoading = [&](bool finished) {
        calls.emplace_back(finished, std::this_thread::get_id());
    };
    std::shared_ptr<DirectSound> ds;
    ASSERT_FALSE(device_objects::DirectXFactory({}, options)()->DirectSoundCreate("", ds).Failed());
    BufferRef tada;
    DSBUFFERDESC description;
    description.Flags = DSBCAPS_CTRLFREQUENCY;
    ASSERT_FALSE(ds->CreateSoundBufferFromFile(RunningProgramFolder() + "/data/Tada.wav",
                                               description, {}, tada)
                     .Failed());
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls.back().first);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, i + 1 == calls.size());
        EXPECT_EQ(calls[i].second, std::this_thread::get_id());
    }
    int32_t frequency = 0;
    ASSERT_FALSE(tada->GetFrequency(frequency).Failed());
    EXPECT_EQ(frequency, 22050);
}

// Root mean square of the last frames of interleaved stereo.
double TailRms(const std::vector<float>& samples, int frames) {
    double sum = 0;
    for (size_t i = samples.size() - 2 * static_cast<size_t>(frames); i < samples.size(); ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / (2.0 * frames));
}

// An output that takes no period for so long that the command queue fills holds neither the
// window's thread nor the program: every call succeeds at once, a newer volume replaces the
// older ones waiting, and what waits reaches the mixer, in order, once the output moves again.
TEST(DeviceObjectsTest, AStalledOutputNeitherFailsNorHoldsTheCaller) {
    const int window = 4096;  // a steady part of Chimes, looped
    ManualDevice reference;
    BufferRef plain = reference.Load("Chimes.wav", DSBCAPS_CTRLVOLUME);
    ASSERT_FALSE(plain->Play(DSBPLAY_LOOPING).Failed());
    ASSERT_FALSE(plain->SetVolume(-600).Failed());

    ManualDevice device;
    BufferRef chimes = device.Load("Chimes.wav", DSBCAPS_CTRLVOLUME);
    ASSERT_FALSE(chimes->Play(DSBPLAY_LOOPING).Failed());
    for (int i = 0; i < 20000; ++i)  // more than the queue holds
        ASSERT_FALSE(chimes->SetVolume(-(i % 5000)).Failed()) << i;
    ASSERT_FALSE(chimes->SetVolume(-600).Failed());
    // Played in step, the two agree once the last volume has arrived (the service thread moves
    // what waits as soon as the output renders again).
    reference.output->Record(true);
    device.output->Record(true);
    ASSERT_TRUE(WaitFor([&] {
        reference.Pump(window);
        device.Pump(window);
        return TailRms(device.output->Recorded(), window) ==
               TailRms(reference.output->Recorded(), window);
    }));

    // A stop posted behind a full queue comes after what waits before it: then silence.
    for (int i = 0; i < 20000; ++i)
        ASSERT_FALSE(chimes->SetVolume(-(i % 5000)).Failed()) << i;
    ASSERT_FALSE(chimes->Stop().Failed());
    ASSERT_TRUE(WaitFor([&] {
        device.Pump(window);
        return TailRms(device.output->Recorded(), window) == 0.0;
    }));
}

TEST(DeviceObjectsTest, BufferCallsCheckCapabilitiesRangesAndState) {
    ManualDevice device;
    DirectX7* dx = device.dx.get();
    DirectSound* ds = device.ds.get();
    const std::string tada = RunningProgramFolder() + "/data/Tada.wav";
    DSBUFFERDESC plain, everything;
    everything.Flags =
        DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY;
    BufferRef bare, full;
    ASSERT_FALSE(ds->CreateSoundBufferFromFile(tada, plain, {}, bare).Failed());
    ASSERT_FALSE(ds->CreateSoundBufferFromFile(tada, everything, {}, full).Failed());
    int32_t frequency = 0;
    const DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, 1};

    EXPECT_EQ(bare->SetVolume(-100).Code, DEVICE_CONTROL_UNAVAILABLE);
    EXPECT_EQ(bare->SetPan(0).Code, DEVICE_CONTROL_UNAVAILABLE);
    EXPECT_EQ(bare->SetFrequency(22050).Code, DEVICE_CONTROL_UNAVAILABLE);
    EXPECT_EQ(bare->GetFrequency(frequency).Code, DEVICE_CONTROL_UNAVAILABLE);
    EXPECT_EQ(bare->SetNotificationPositions(1, &stop).Code, DEVICE_CONTROL_UNAVAILABLE);

    EXPECT_EQ(full->SetVolume(1).Code, DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(full->SetVolume(-10001).Code, DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(full->SetPan(10001).Code, DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(full->SetFrequency(99).Code, DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(full->SetFrequency(100001).Code, DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(full->Play(2).Code, DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(full->SetCurrentPosition(-4).Code, DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(full->SetNotificationPositions(1, &stop).Code, DEVICE_UNKNOWN_EVENT);
    ASSERT_FALSE(full->GetFrequency(frequency).Failed());
    EXPECT_EQ(frequency, 22050);
    EXPECT_FALSE(full->SetFrequency(100000).Failed());
    ASSERT_FALSE(full->GetFrequency(frequency).Failed());
    EXPECT_EQ(frequency, 100000);

    CountingTarget target;
    int32_t handle = 0;
    ASSERT_FALSE(dx->CreateEvent(&target, handle).Failed());
    EXPECT_NE(handle, 0);
    const DSBPOSITIONNOTIFY real{DSBPN_OFFSETSTOP, handle};
    EXPECT_FALSE(full->Play(DSBPLAY_LOOPING).Failed());
    EXPECT_EQ(full->SetNotificationPositions(1, &real).Code, DEVICE_BUFFER_NOT_STOPPED);
    EXPECT_FALSE(full->Stop().Failed());
    EXPECT_FALSE(full->SetNotificationPositions(1, &real).Failed());

    int32_t second = 0;
    ASSERT_FALSE(dx->CreateEvent(&target, second).Failed());
    EXPECT_NE(second, handle);
    EXPECT_FALSE(dx->DestroyEvent(handle).Failed());
    EXPECT_EQ(dx->DestroyEvent(handle).Code, DEVICE_UNKNOWN_EVENT);
    int32_t third = 0;
    ASSERT_FALSE(dx->CreateEvent(&target, third).Failed());
    EXPECT_NE(third, handle);  // handles are never reused
    EXPECT_EQ(dx->CreateEvent(nullptr, third).Code, DEVICE_INVALID_ARGUMENT);

    EXPECT_EQ(ds->CreateSoundBufferFromResource("", "Nope.wav", plain, {}, bare).Code,
              DEVICE_FILE_NOT_FOUND);
    EXPECT_FALSE(ds->CreateSoundBufferFromResource("", "Chimes.wav", plain, {}, bare).Failed());
}

// The registry wakes the owner's thread once for a batch of ends, however many come before the
// flush; the flush delivers those whose event still exists, once, and a callback may create and
// destroy events; handles are never reused.
TEST(EventRegistryTest, OneWakePerBatchAndOnlyLivingEventsAreDelivered) {
    int wakes = 0;
    NotificationFlush pending;
    auto registry = std::make_shared<device_objects::EventRegistry>([&](NotificationFlush flush) {
        ++wakes;
        pending = std::move(flush);
    });
    CountingTarget target;
    const int32_t first = registry->Create(&target);
    const int32_t second = registry->Create(&target);
    const int32_t third = registry->Create(&target);
    EXPECT_TRUE(first != second && second != third && first != third);
    registry->Notify(first);
    registry->Notify(second);
    registry->Notify(third);
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(registry->Destroy(second));
    EXPECT_FALSE(registry->Destroy(second));
    int32_t createdInCallback = 0;
    struct Reentrant : DirectXEvent {
        std::function<void()> onCall;
        DeviceResult DXCallback(int32_t) override {
            onCall();
            return {};
        }
    } reentrant;
    const int32_t fourth = registry->Create(&reentrant);
    reentrant.onCall = [&] {
        createdInCallback = registry->Create(&target);
        registry->Destroy(first);
    };
    registry->Notify(fourth);
    EXPECT_EQ(wakes, 1);
    ASSERT_TRUE(pending);
    std::exchange(pending, {})();
    // first (destroyed by the callback only after its turn, or before: delivered at most once),
    // third and fourth; never the destroyed second.
    EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), second), 0);
    EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), third), 1);
    EXPECT_LE(std::count(target.calls.begin(), target.calls.end(), first), 1);
    EXPECT_FALSE(registry->Exists(first));
    EXPECT_TRUE(registry->Exists(createdInCallback));
    EXPECT_GT(createdInCallback, fourth);
    registry->Notify(third);
    EXPECT_EQ(wakes, 2);  // a new batch
}

// A thread that cannot start is told apart by its cause: the limit of processes, or an address
// space with no room for its stack (which the C library also reports as EAGAIN).
TEST(DeviceObjectsTest, AThreadThatCannotStartNamesItsLimit) {
    const struct {
        int errorNumber;
        int32_t code;
        const char* words;
    } cases[] = {
        {EAGAIN, DEVICE_NO_THREAD, "ulimit -u"},
        {ENOMEM, DEVICE_NO_ADDRESS_SPACE, "ulimit -v"},
        {EPERM, DEVICE_NO_THREAD, "Operation not permitted"},
    };
    for (const auto& test : cases) {
        const DeviceResult result = ThreadStartFailure(test.errorNumber, "the reader");
        EXPECT_EQ(result.Code, test.code) << result.Detail;
        EXPECT_EQ(result.Detail.rfind("the reader: ", 0), 0u) << result.Detail;
        EXPECT_NE(result.Detail.find(test.words), std::string::npos) << result.Detail;
    }
    // A real thread under an address space limit just above what is mapped now.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit space{};
            space.rlim_cur = space.rlim_max = 0;
            long pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            space.rlim_cur = space.rlim_max =
                static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                (1u << 20);
            if (pages == 0 || setrlimit(RLIMIT_AS, &space) != 0)
                std::_Exit(100);
            try {
                std::thread([] {}).join();
                std::_Exit(101);
            } catch (const std::system_error& error) {
                std::_Exit(ThreadStartFailure(error.code().value(), "").Code);
            }
        },
        testing::ExitedWithCode(DEVICE_NO_ADDRESS_SPACE), "");
}

}  // namespace
