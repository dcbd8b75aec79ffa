// The sound bank over the real device layer, through SDL's disk and dummy drivers.
#include "sound/mixer/mixer_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/mixer/runtime_library.h"
#include "sound/sound_bank.h"
#include "sound/sound_errors.h"

namespace {

using namespace sound;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Delivery onto the test's own thread, as the window's event loop does in the player.
class TaskQueue {
  public:
    mixer::NotificationPoster Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            posted_.notify_all();
        };
    }
    // Runs the tasks posted within the timeout; returns how many ran.
    int RunFor(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int ran = 0;
        while (RunNextBefore(deadline))
            ++ran;
        return ran;
    }
    // Runs the tasks as they are posted until done() holds; false when the timeout came first.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (!RunNextBefore(deadline))
                return false;
        }
        return true;
    }
    size_t Pending() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

  private:
    // Runs the next task posted before the deadline; false when none came.
    bool RunNextBefore(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); }))
            return false;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

class CountingTarget : public DirectXEvent {
  public:
    DeviceResult DXCallback(int32_t eventid) override {
        calls.push_back(eventid);
        threads.push_back(std::this_thread::get_id());
        return {};
    }
    std::vector<int32_t> calls;
    std::vector<std::thread::id> threads;
};

void UseDriver(const char* driver) {
    setenv("SDL_AUDIODRIVER", driver, 1);
}

// What the device plays, through SDL's disk driver at ten times real time: 48 kHz float stereo.
class DiskOutput {
  public:
    static constexpr int64_t kRate = 48000;

    DiskOutput()
        : path_(fs::temp_directory_path() /
                ("disk_" + std::to_string(::getpid()) + "_" + std::to_string(++made_) + ".raw")) {
        UseDriver("disk");
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "2", 1);
    }
    ~DiskOutput() { fs::remove(path_); }

    // Frames in the file so far: never more than the mixer has rendered.
    int64_t Frames() const {
        std::error_code error;
        const auto bytes = fs::file_size(path_, error);
        return error ? 0 : static_cast<int64_t>(bytes / 8);
    }
    bool WaitForFrames(int64_t frames) const {
        return WaitFor([&] { return Frames() >= frames; });
    }
    // Interleaved samples, read again each time.
    std::vector<float> Samples() const {
        std::vector<float> samples(static_cast<size_t>(Frames()) * 2);
        std::ifstream(path_, std::ios::binary)
            .read(reinterpret_cast<char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
        return samples;
    }
    // The first frame that sounds, or -1.
    int64_t FirstSounding() const {
        const std::vector<float> samples = Samples();
        for (size_t i = 0; i < samples.size(); ++i) {
            if (std::abs(samples[i]) > 1e-4f)
                return static_cast<int64_t>(i / 2);
        }
        return -1;
    }
    int64_t LastSounding() const {
        const std::vector<float> samples = Samples();
        for (size_t i = samples.size(); i-- > 0;) {
            if (std::abs(samples[i]) > 1e-4f)
                return static_cast<int64_t>(i / 2);
        }
        return -1;
    }
    // Polls with a generous deadline: the machine may be busy.
    static bool WaitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

  private:
    static inline int made_ = 0;
    fs::path path_;
};

// What the device layer opens at run time says why it cannot be used.
TEST(RuntimeLibraryTest, NamesAMissingLibraryOrFunction) {
    mixer::RuntimeLibrary missing("libno-such-library.so.7");
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("libno-such-library.so.7"), std::string::npos)
        << missing.error();
    size_t (*length)(const char*) = nullptr;
    EXPECT_FALSE(missing.Find("strlen", length));

    mixer::RuntimeLibrary libc("libc.so.6");
    ASSERT_TRUE(libc.Find("strlen", length));
    EXPECT_EQ(length("four"), 4u);
    EXPECT_TRUE(libc.ok());
    void (*none)() = nullptr;
    EXPECT_FALSE(libc.Find("no_such_function_here", none));
    EXPECT_FALSE(libc.ok());
    EXPECT_EQ(libc.error(), "libc.so.6 has no no_such_function_here");
}

// The program keeps its own answer to a stop request (the default: end) with the device open.
TEST(MixerDeviceTest, OpeningTheDeviceLeavesStopSignalsAlone) {
    UseDriver("dummy");
    std::shared_ptr<DirectSound> device;
    ASSERT_FALSE(mixer::CreateMixerDirectX()->DirectSoundCreate("", device).Failed());
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
    }
}

TEST(MixerDeviceTest, NoDeviceMakesStartupFail) {
    UseDriver("no-such-driver");
    std::string reported;
    SoundBank bank(mixer::MixerDirectXFactory(), RunningProgramFolder(),
                   [&](const std::string& message) {
                       reported = message;
                       throw std::runtime_error(message);
                   });
    EXPECT_THROW(bank.InitSound(1), std::runtime_error);
    EXPECT_EQ(reported, "Unable to initialize DirectSound.");

    std::shared_ptr<DirectSound> device;
    EXPECT_EQ(mixer::CreateMixerDirectX()->DirectSoundCreate("", device).Code, DEVICE_NO_DEVICE);
}

TEST(MixerDeviceTest, TadaPlaysThroughTheDiskDriverAtItsLevelAndLength) {
    const fs::path out =
        fs::temp_directory_path() / ("disk_" + std::to_string(::getpid()) + ".raw");
    UseDriver("disk");
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1);  // ten times real time
    {
        SoundBank bank(mixer::MixerDirectXFactory(), RunningProgramFolder());
        bank.InitSound(1);
        const SoundId id =
            bank.CreateSound("Tada.wav", True, False, False, False, False, True, False, nullptr);
        bank.PlaySound(id);
        // 1.5 s of sound at 48 kHz, float stereo: wait for well beyond it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline &&
               (!fs::exists(out) || fs::file_size(out) < 48000u * 8u * 3u)) {
            std::this_thread::sleep_for(20ms);
        }
        bank.DeleteAllSounds();
    }
    std::vector<float> floats(static_cast<size_t>(fs::file_size(out)) / sizeof(float));
    std::ifstream(out, std::ios::binary)
        .read(reinterpret_cast<char*>(floats.data()),
              static_cast<std::streamsize>(floats.size() * sizeof(float)));
    fs::remove(out);
    ASSERT_GT(floats.size(), 48000u * 2u * 2u);
    size_t first = floats.size(), last = 0;
    float peak = 0;
    for (size_t i = 0; i < floats.size(); ++i) {
        if (std::abs(floats[i]) > 1e-4f) {
            first = std::min(first, i / 2);
            last = i / 2;
        }
        peak = std::max(peak, std::abs(floats[i]));
    }
    EXPECT_NEAR(static_cast<double>(last - first) / 48000.0, 1.5, 0.02);
    EXPECT_NEAR(20.0 * std::log10(peak), -1.0, 0.3);
}

TEST(MixerDeviceTest, NaturalEndNotifiesOnTheChosenThreadButStopAndLoopsNever) {
    UseDriver("dummy");
    TaskQueue queue;
    CountingTarget target;
    SoundBank bank(mixer::MixerDirectXFactory(queue.Poster()), RunningProgramFolder());
    bank.InitSound(1);
    const SoundId once =
        bank.CreateSound("Chimes.wav", True, False, True, True, False, False, False, &target);
    const SoundId stopped =
        bank.CreateSound("Chimes.wav", True, False, True, True, False, False, False, &target);
    const SoundId looped =
        bank.CreateSound("Chimes.wav", True, False, True, True, False, False, True, &target);
    for (SoundId id : {once, stopped, looped})
        bank.SetSoundFrequency(id, 100000);  // 0.55 s each
    bank.PlaySound(once);
    bank.PlaySound(stopped);
    bank.PlaySound(looped);
    std::this_thread::sleep_for(100ms);
    bank.PauseSound(stopped);
    EXPECT_GE(queue.RunFor(3s), 1);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0], bank.Sounds()[static_cast<size_t>(once)].EventId);
    EXPECT_EQ(target.threads[0], std::this_thread::get_id());
    bank.DeleteAllSounds();
}

TEST(MixerDeviceTest, AnEventDestroyedBeforeItsSoundEndsIsNeverDelivered) {
    UseDriver("dummy");
    TaskQueue queue;
    CountingTarget target;
    auto dx = mixer::CreateMixerDirectX(queue.Poster());
    std::shared_ptr<DirectSound> ds;
    ASSERT_FALSE(dx->DirectSoundCreate("", ds).Failed());
    DSBUFFERDESC description;
    description.Flags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY;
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
        ASSERT_FALSE(ds->CreateSoundBufferFromFile(RunningProgramFolder() + "/data/Chimes.wav",
                                                   description, {}, sound->buffer)
                         .Failed());
        ASSERT_FALSE(dx->CreateEvent(&target, sound->handle).Failed());
        const DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, sound->handle};
        ASSERT_FALSE(sound->buffer->SetNotificationPositions(1, &stop).Failed());
        ASSERT_FALSE(sound->buffer->SetFrequency(sound->frequency).Failed());
    }
    ASSERT_FALSE(dx->DestroyEvent(destroyed.handle).Failed());
    for (Sound* sound : {&destroyed, &released, &witness})
        ASSERT_FALSE(sound->buffer->Play(0).Failed());
    released.buffer.reset();

    ASSERT_TRUE(queue.RunUntil([&] { return !target.calls.empty(); }, 20s));
    EXPECT_EQ(target.calls, std::vector<int32_t>{witness.handle});
    // "destroyed" did play to its end: stopped, it takes a notification position again.
    const DSBPOSITIONNOTIFY again{DSBPN_OFFSETSTOP, witness.handle};
    EXPECT_FALSE(destroyed.buffer->SetNotificationPositions(1, &again).Failed());
}

TEST(MixerDeviceTest, AnEventDestroyedAfterItFiredIsNotDelivered) {
    UseDriver("dummy");
    TaskQueue queue;
    CountingTarget target;
    SoundBank bank(mixer::MixerDirectXFactory(queue.Poster()), RunningProgramFolder());
    bank.InitSound(1);
    const SoundId id =
        bank.CreateSound("Tada.wav", True, False, True, True, False, False, False, &target);
    bank.SetSoundFrequency(id, 100000);
    bank.PlaySound(id);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (queue.Pending() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(queue.Pending(), 1u);
    bank.DeleteSound(id);
    EXPECT_EQ(queue.RunFor(100ms), 1);
    EXPECT_TRUE(target.calls.empty());
}

TEST(MixerDeviceTest, ANewBufferIsSilentUntilPlayedAndARewindWhilePlayingStartsItOver) {
    DiskOutput output;
    int64_t created = 0, beforeRewind = 0, afterRewind = 0, first = -1;
    {
        auto dx = mixer::CreateMixerDirectX();
        std::shared_ptr<DirectSound> ds;
        ASSERT_FALSE(dx->DirectSoundCreate("", ds).Failed());
        BufferRef tada;
        ASSERT_FALSE(
            ds->CreateSoundBufferFromFile(RunningProgramFolder() + "/data/Tada.wav", {}, {}, tada)
                .Failed());
        ASSERT_TRUE(output.WaitForFrames(DiskOutput::kRate / 2));
        created = output.Frames();
        ASSERT_FALSE(tada->Play(0).Failed());
        // Half a second into the sound, wherever it began, rewind it.
        ASSERT_TRUE(DiskOutput::WaitFor([&] { return (first = output.FirstSounding()) >= 0; }));
        ASSERT_TRUE(output.WaitForFrames(first + DiskOutput::kRate / 2));
        beforeRewind = output.Frames();
        ASSERT_FALSE(tada->SetCurrentPosition(0).Failed());
        afterRewind = output.Frames();
        // The rewind takes effect within two periods of this count; then 1.5 s, and a margin.
        ASSERT_TRUE(output.WaitForFrames(afterRewind + 2 * DiskOutput::kRate));
    }
    EXPECT_GE(first, created);
    const double played = static_cast<double>(output.LastSounding() - first) / DiskOutput::kRate;
    const double beforeTheRewind = static_cast<double>(beforeRewind - first) / DiskOutput::kRate;
    EXPECT_GE(played, beforeTheRewind + 1.5 - 0.02);
    EXPECT_LE(played, static_cast<double>(afterRewind - first) / DiskOutput::kRate + 1.5 + 0.25);
}

TEST(MixerDeviceTest, BufferCallsCheckCapabilitiesRangesAndState) {
    UseDriver("dummy");
    auto dx = mixer::CreateMixerDirectX();
    std::shared_ptr<DirectSound> ds;
    ASSERT_FALSE(dx->DirectSoundCreate("", ds).Failed());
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

}  // namespace
