// The device layer over the manual output, pumped frame by frame by the test itself, and the
// SDL2 back-end through SDL's disk and dummy drivers.
#include "sound/mixer/mixer_device.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/mixer/adaptive_period.h"
#include "sound/mixer/manual_output.h"
#include "sound/mixer/memory_lock.h"
#include "sound/mixer/runtime_library.h"
#include "sound/sound_bank.h"
#include "sound/sound_errors.h"
#include "tests/support/sound_file_writer.h"

namespace {

using namespace sound;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

void UseDriver(const char* driver) {
    setenv("SDL_AUDIODRIVER", driver, 1);
}

constexpr int kRate = 48000;

// The device layer over a manual output at 48 kHz. The output stays open through silence unless
// a test asks for it to close.
struct ManualDevice {
    explicit ManualDevice(NotificationWaker waker = {},
                          std::chrono::milliseconds closeWhenQuietFor = {})
        : output(std::make_shared<mixer::ManualOutput>(kRate)) {
        mixer::MixerOptions options;
        options.output = output;
        options.closeWhenQuietFor = closeWhenQuietFor;
        dx = mixer::MixerDirectXFactory(std::move(waker), options)();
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

    std::shared_ptr<mixer::ManualOutput> output;
    std::shared_ptr<DirectX7> dx;
    std::shared_ptr<DirectSound> ds;
};

// Sounding frames of interleaved stereo: the first and last, or -1.
int64_t FirstSounding(const std::vector<float>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 1e-4f)
            return static_cast<int64_t>(i / 2);
    }
    return -1;
}
int64_t LastSounding(const std::vector<float>& samples) {
    for (size_t i = samples.size(); i-- > 0;) {
        if (std::abs(samples[i]) > 1e-4f)
            return static_cast<int64_t>(i / 2);
    }
    return -1;
}

// Polls with a generous deadline, for what only the service thread's clock decides.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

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

// ---- The SDL2 back-end ---------------------------------------------------------------------

std::shared_ptr<DirectX7> SdlRoot() {
    return mixer::MixerDirectXFactory()();
}

// The program keeps its own answer to a stop request (the default: end) with the device open.
TEST(SdlOutputTest, OpeningTheDeviceLeavesStopSignalsAlone) {
    UseDriver("dummy");
    // As a program starts them, whatever this test was started with (nohup ignores SIGINT).
    for (int signal : {SIGINT, SIGTERM})
        std::signal(signal, SIG_DFL);
    std::shared_ptr<DirectSound> device;
    ASSERT_FALSE(SdlRoot()->DirectSoundCreate("", device).Failed());
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
    }
}

// Through PulseAudio the output's margin is the server buffer libpulse asks for: the program's
// own choice, unless the user has made one.
TEST(SdlOutputTest, PulseAudioIsAskedForTheProgramsBufferUnlessTheUserChoseOne) {
    const std::string ours = std::to_string(mixer::MixerOptions{}.pulseBufferMs);
    for (const char* users : {static_cast<const char*>(nullptr), "35"}) {
        if (users == nullptr)
            unsetenv("PULSE_LATENCY_MSEC");
        else
            setenv("PULSE_LATENCY_MSEC", users, 1);
        // Through to an open output, so that SDL2's start on the factory's thread is over before
        // the test ends.
        UseDriver("dummy");
        std::shared_ptr<DirectSound> device;
        ASSERT_FALSE(mixer::MixerDirectXFactory()()->DirectSoundCreate("", device).Failed());
        const char* asked = std::getenv("PULSE_LATENCY_MSEC");
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(std::string(asked), users == nullptr ? ours : std::string(users));
    }
    unsetenv("PULSE_LATENCY_MSEC");
}

TEST(SdlOutputTest, NoDeviceMakesStartupFail) {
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
    EXPECT_EQ(SdlRoot()->DirectSoundCreate("", device).Code, DEVICE_NO_DEVICE);
}

TEST(SdlOutputTest, TadaPlaysThroughTheDiskDriverAtItsLevelAndLength) {
    const fs::path out =
        fs::temp_directory_path() / ("disk_" + std::to_string(::getpid()) + ".raw");
    UseDriver("disk");
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1);  // ten times real time
    {
        SoundBank bank(mixer::MixerDirectXFactory(), RunningProgramFolder());
        bank.InitSound(1);
        const SoundIndex id =
            bank.CreateSound("Tada.wav", True, False, False, False, False, True, False, nullptr);
        bank.PlaySound(id);
        // 1.5 s of sound at 48 kHz, float stereo, and the output stays open for a second of
        // silence after it: wait for 2 s.
        EXPECT_TRUE(
            WaitFor([&] { return fs::exists(out) && fs::file_size(out) >= 48000u * 8u * 2u; }));
        bank.DeleteAllSounds();
    }
    std::vector<float> floats(static_cast<size_t>(fs::file_size(out)) / sizeof(float));
    std::ifstream(out, std::ios::binary)
        .read(reinterpret_cast<char*>(floats.data()),
              static_cast<std::streamsize>(floats.size() * sizeof(float)));
    fs::remove(out);
    ASSERT_GT(floats.size(), 48000u * 2u * 2u);
    float peak = 0;
    for (float x : floats)
        peak = std::max(peak, std::abs(x));
    EXPECT_NEAR(static_cast<double>(LastSounding(floats) - FirstSounding(floats)) / 48000.0, 1.5,
                0.02);
    EXPECT_NEAR(20.0 * std::log10(peak), -1.0, 0.3);
}

// ---- Keeping the pages in memory -----------------------------------------------------------

// A field of /proc/self/status in kB ("VmLck", "VmSize"), -1 when missing.
long StatusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Whether the mapping that holds address is locked ("lo" among its VmFlags in /proc/self/smaps).
bool MappingIsLocked(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2) {
            inside = begin <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.find(" lo") != std::string::npos;
        }
    }
    return false;
}

bool TouchedAllocationSucceeds(size_t bytes) {
    try {
        std::vector<char> memory(bytes, 1);
        return memory[bytes / 2] == 1;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Whether the process may lock memory without a limit (CAP_IPC_LOCK); with drop, takes it away.
bool IpcLock(bool drop = false) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    __u32& effective = data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective;
    const bool held = (effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
    if (!drop)
        return held;
    effective &= ~CAP_TO_MASK(CAP_IPC_LOCK);
    return syscall(SYS_capset, &header, data) == 0;
}

constexpr size_t kLockTestAllocation = 64u << 20;

// Under a limit above what the process has mapped, where locking everything would succeed now and
// make the next large allocation fail: only the audio path's code and constants are locked, within
// the limit, once however often asked. The child's exit status: 0 or the step that failed.
int LockUnderAFiniteLimit(rlim_t hardLimit) {
    if (!IpcLock(/*drop=*/true))
        return 10;
    const auto mapped = static_cast<rlim_t>(StatusKib("VmSize")) * 1024;
    const rlimit finite{std::min<rlim_t>(mapped + (32u << 20), hardLimit), hardLimit};
    if (setrlimit(RLIMIT_MEMLOCK, &finite) != 0)
        return 11;
    if (mixer::KeepPagesInMemoryWherePermitted() != mixer::PagesKept::kAudioPath)
        return 12;
    const long locked = StatusKib("VmLck");
    if (locked <= 0 || static_cast<rlim_t>(locked) * 1024 > finite.rlim_cur)
        return 13;
    if (mixer::KeepPagesInMemoryWherePermitted() != mixer::PagesKept::kAudioPath ||
        StatusKib("VmLck") != locked)
        return 14;
    return TouchedAllocationSucceeds(kLockTestAllocation) ? 0 : 15;
}

// Without a limit: the whole audio path's code and constants, and nothing that is allocated
// later, so that sounds of any size leave the locked memory at a few megabytes.
int LockWithoutALimit() {
    if (mixer::KeepPagesInMemoryWherePermitted() != mixer::PagesKept::kAudioPath)
        return 20;
    const long locked = StatusKib("VmLck");
    if (locked <= 0 || locked >= 64 * 1024)
        return 21;
    std::vector<char> memory(kLockTestAllocation, 1);
    if (memory[kLockTestAllocation / 2] != 1 || MappingIsLocked(memory.data()))
        return 22;
    return StatusKib("VmLck") == locked ? 0 : 23;
}

// Each case runs in a child of its own: a lock, a limit and a dropped capability are for good.
TEST(MemoryLockTest, LocksTheAudioPathAloneWhereUnlimitedAndWithinALimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime answers locking with success and locks nothing";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    EXPECT_EXIT(std::_Exit(LockUnderAFiniteLimit(limit.rlim_max)), testing::ExitedWithCode(0), "");
    if (!IpcLock() && limit.rlim_cur != RLIM_INFINITY)
        GTEST_SKIP() << "this process may not lock memory without a limit";
    EXPECT_EXIT(std::_Exit(LockWithoutALimit()), testing::ExitedWithCode(0), "");
}

// ---- The device layer, pumped by hand ------------------------------------------------------

TEST(MixerDeviceTest, AnOutputThatCannotOpenMakesStartupFail) {
    auto output = std::make_shared<mixer::ManualOutput>();
    output->RefuseOpens(true);
    mixer::MixerOptions options;
    options.output = output;
    std::shared_ptr<DirectSound> device;
    const DeviceResult result =
        mixer::MixerDirectXFactory({}, options)()->DirectSoundCreate("", device);
    EXPECT_EQ(result.Code, DEVICE_NO_DEVICE);
    EXPECT_NE(result.Detail.find("refuses"), std::string::npos) << result.Detail;
}

TEST(MixerDeviceTest, NaturalEndNotifiesOnTheOwnersThreadButStopAndLoopsNever) {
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

TEST(MixerDeviceTest, AnEventDestroyedBeforeItsSoundEndsIsNeverDelivered) {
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

TEST(MixerDeviceTest, AnEventDestroyedAfterItFiredIsNotDelivered) {
    FlushQueue queue;
    CountingTarget target;
    auto output = std::make_shared<mixer::ManualOutput>(kRate);
    mixer::MixerOptions options;
    options.output = output;
    SoundBank bank(mixer::MixerDirectXFactory(queue.Waker(), options), RunningProgramFolder());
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
TEST(MixerDeviceTest, AHandlersFailureIsWrittenToStandardError) {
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

TEST(MixerDeviceTest, ANewBufferIsSilentUntilPlayedAndARewindWhilePlayingStartsItOver) {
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
TEST(MixerDeviceTest, NonFiniteSamplesInAFilePlayAsSilence) {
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
TEST(MixerDeviceTest, AnOutputLostOrAskingForAReopenIsOpenedAgainAndPlaysOnWhereItWas) {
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

namespace {

// Callbacks of a stream of kFrames at 48 kHz, on its clock but for the moments given.
struct SimulatedStream {
    static constexpr int kFrames = 256, kRate48k = 48000;
    static std::chrono::nanoseconds Period(int frames = kFrames) {
        return std::chrono::nanoseconds(int64_t{1'000'000'000} * frames / kRate48k);
    }
    // The callbacks after these intervals, in periods of frames.
    void Run(const std::vector<double>& intervals, int frames = kFrames) {
        for (double interval : intervals) {
            now +=
                std::chrono::duration_cast<mixer::AudioClock::duration>(Period(frames) * interval);
            cycles.OnCallback(frames, kRate48k, now);
        }
    }
    mixer::CycleWatch cycles;
    mixer::AudioClock::time_point now{};
};

}  // namespace

// Through SDL's PipeWire driver: how late each callback came, against the clock the stream keeps
// through the server's jitter and a card's drift, and whether a cycle was missed: callbacks that
// fell a period behind and stayed there, once the stream had settled.
TEST(AdaptivePeriodTest, CallbacksLateByAQuarterOrAHalfOfAPeriodAndMissedCyclesAreCounted) {
    using mixer::CycleWatch;
    // The stream settles, then the given intervals (in periods), then a while on the clock.
    const auto settled = [](std::vector<double> middle) {
        std::vector<double> intervals(CycleWatch::kSettlingCallbacks + 10, 1.0);
        intervals.insert(intervals.end(), middle.begin(), middle.end());
        intervals.insert(intervals.end(), 100, 1.0);
        return intervals;
    };
    const auto repeated = [](int times, std::vector<double> pattern,
                             std::vector<double> then = {}) {
        std::vector<double> intervals;
        for (int i = 0; i < times; ++i)
            intervals.insert(intervals.end(), pattern.begin(), pattern.end());
        intervals.insert(intervals.end(), then.begin(), then.end());
        return intervals;
    };
    struct Case {
        const char* name;
        std::vector<double> intervals;
        int lateByAQuarter, lateByAHalf, misses;
    };
    // Lateness is against the last four callbacks: a missed cycle leaves its callback and the
    // next three a period late, and counts as missed once the callbacks have stayed behind.
    const Case cases[] = {
        {"on the clock", settled({}), 0, 0, 0},
        {"a card 500 ppm slower", settled(std::vector<double>(40000, 1.0005)), 0, 0, 0},
        {"a card 500 ppm faster", settled(std::vector<double>(40000, 0.9995)), 0, 0, 0},
        {"late by a fifth", settled({1.2, 0.8}), 0, 0, 0},
        {"late by 0.45", settled({1.45, 0.55}), 1, 0, 0},
        {"behind by 0.45 from then on", settled({1.45}), 4, 0, 0},
        {"late by 0.6 (jitter that comes and goes)",
         settled(repeated(50, {1.6, 0.4, 1.4, 0.6, 2.5, 0.5, 0.5, 0.5})), 250, 150, 0},
        {"a missed cycle", settled({2.0}), 4, 4, 1},
        {"jitter and drift, then a missed cycle",
         settled(repeated(5000, {1.3, 0.7, 1.0005}, {1.0, 2.0})), 5004, 4, 1},
        {"late by a period and a half", settled({2.5}), 4, 4, 1},
        {"two missed cycles apart", settled(repeated(2, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0})), 8, 8,
         2},
        {"a stall while the stream settles", {1.0, 3.0, 0.2, 2.5, 1.0, 1.0, 9.0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedStream stream;
        stream.cycles.Reset();
        stream.Run(c.intervals);
        EXPECT_EQ(stream.cycles.LateByAQuarter(), c.lateByAQuarter);
        EXPECT_EQ(stream.cycles.LateByAHalf(), c.lateByAHalf);
        EXPECT_EQ(stream.cycles.Misses(), c.misses);
        stream.cycles.Reset();  // a new stream starts afresh
        EXPECT_EQ(stream.cycles.Misses() + stream.cycles.LateByAQuarter(), 0);
    }
}

// The period starts at the longest and halves, at a quiet moment, after ten seconds of open
// output with no callback later than the shorter period's margin; a callback late by half the
// period it has doubles it at the next quiet moment, and the next shorter one must then prove
// itself twice as long; three missed cycles within a minute double it at once.
TEST(AdaptivePeriodTest, APeriodIsEarnedByCallbacksOnTimeAndGivenUpWhenTheyComeLate) {
    using mixer::AdaptivePeriod;
    using Move = AdaptivePeriod::Move;
    using std::chrono::seconds;
    // Watches the stream ten times a second for the given time, its callbacks on the clock at
    // the adaptive period but for one late by each of late (in periods) at the start of a tenth;
    // the most pressing move it asked for.
    const auto watch = [](AdaptivePeriod& adaptive, SimulatedStream& stream, seconds time,
                          std::vector<double> late = {}) {
        const auto end = stream.now + time;
        Move move = Move::Stay;
        while (stream.now < end) {
            std::vector<double> intervals;
            if (!late.empty()) {
                intervals = {1.0 + late.front(), 1.0};
                if (late.front() < 1.0)
                    intervals.back() -= late.front();  // back on the clock
                late.erase(late.begin());
            }
            const int frames = adaptive.Period();
            const auto tenth = std::chrono::milliseconds(100);
            intervals.resize(
                std::max<size_t>(intervals.size(), tenth / SimulatedStream::Period(frames)), 1.0);
            stream.Run(intervals, frames);
            const Move asked = adaptive.Watch(stream.now, stream.cycles);
            if (asked == Move::Now || move == Move::Stay)
                move = asked;
        }
        return move;
    };
    // Opens the output again, as the output layer does.
    const auto reopen = [](AdaptivePeriod& adaptive, SimulatedStream& stream) {
        stream.cycles.Reset();
        const int32_t period = adaptive.PeriodForOpen(stream.now);
        stream.Run(std::vector<double>(mixer::CycleWatch::kSettlingCallbacks + 8, 1.0), period);
        return period;
    };
    const auto proof = AdaptivePeriod::kFirstProof;
    // The output asks for a move at a quiet moment once callbacks on time have proved it for
    // that long, not a second before.
    const auto expectProofIn = [&](AdaptivePeriod& adaptive, SimulatedStream& stream,
                                   seconds time) {
        EXPECT_EQ(watch(adaptive, stream, time - seconds(1)), Move::Stay);
        EXPECT_EQ(watch(adaptive, stream, seconds(2)), Move::WhenQuiet);
    };
    {
        SCOPED_TRACE("callbacks on time earn the shortest period, a proof at each step");
        AdaptivePeriod adaptive(256, 1024);
        SimulatedStream stream;
        EXPECT_EQ(reopen(adaptive, stream), 1024);
        expectProofIn(adaptive, stream, proof);
        EXPECT_EQ(reopen(adaptive, stream), 512);
        expectProofIn(adaptive, stream, proof);
        EXPECT_EQ(reopen(adaptive, stream), 256);
        EXPECT_EQ(watch(adaptive, stream, 10 * proof), Move::Stay);  // as short as it can be
    }
    {
        SCOPED_TRACE("callbacks late by more than the shorter period's margin keep the period");
        AdaptivePeriod adaptive(256, 1024);
        SimulatedStream stream;
        EXPECT_EQ(reopen(adaptive, stream), 1024);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(watch(adaptive, stream, proof - seconds(1), {0.3}), Move::Stay);
        EXPECT_EQ(watch(adaptive, stream, seconds(2), {0.3, 0.2}), Move::Stay);
        // Closed for quiet and opened again: the proof goes on where it was.
        EXPECT_EQ(reopen(adaptive, stream), 1024);
        EXPECT_EQ(watch(adaptive, stream, seconds(5), {0.2}), Move::Stay);
        EXPECT_EQ(reopen(adaptive, stream), 1024);
        EXPECT_EQ(watch(adaptive, stream, seconds(6)), Move::WhenQuiet);  // ten seconds in all
    }
    {
        SCOPED_TRACE("a callback late by half the period gives up the shorter one for longer");
        AdaptivePeriod adaptive(256, 1024);
        SimulatedStream stream;
        reopen(adaptive, stream);
        watch(adaptive, stream, proof + seconds(1));
        EXPECT_EQ(reopen(adaptive, stream), 512);
        EXPECT_EQ(watch(adaptive, stream, seconds(1), {0.3}), Move::Stay);
        EXPECT_EQ(watch(adaptive, stream, seconds(1), {0.6}), Move::WhenQuiet);
        EXPECT_EQ(reopen(adaptive, stream), 1024);
        expectProofIn(adaptive, stream, 2 * proof);
        EXPECT_EQ(reopen(adaptive, stream), 512);
        expectProofIn(adaptive, stream, 2 * proof);
        EXPECT_EQ(reopen(adaptive, stream), 256);
    }
    {
        SCOPED_TRACE(
            "an output that could not open again keeps its period and earns the move anew");
        AdaptivePeriod adaptive(256, 1024);
        SimulatedStream stream;
        reopen(adaptive, stream);
        EXPECT_EQ(watch(adaptive, stream, proof + seconds(1)), Move::WhenQuiet);
        EXPECT_EQ(adaptive.PeriodForOpen(stream.now), 512);  // and the open fails
        adaptive.KeepPeriod(1024, stream.now, stream.cycles);
        EXPECT_EQ(adaptive.Period(), 1024);
        expectProofIn(adaptive, stream, proof);
    }
    {
        SCOPED_TRACE("three missed cycles within a minute move at once, not fewer");
        AdaptivePeriod adaptive(256, 1024);
        SimulatedStream stream;
        reopen(adaptive, stream);
        watch(adaptive, stream, proof + seconds(1));
        EXPECT_EQ(reopen(adaptive, stream), 512);
        EXPECT_EQ(watch(adaptive, stream, seconds(1), {1.0}), Move::WhenQuiet);
        EXPECT_EQ(watch(adaptive, stream, seconds(20), {1.0}), Move::WhenQuiet);
        EXPECT_EQ(watch(adaptive, stream, AdaptivePeriod::kRepeatWithin - seconds(25), {1.0}),
                  Move::Now);
        EXPECT_EQ(reopen(adaptive, stream), 1024);
        for (int i = 0; i < 3; ++i)  // as long as it can be
            EXPECT_EQ(watch(adaptive, stream, seconds(1), {1.0}), Move::Stay);
        // and those late callbacks ask nothing once it is: the proof, twice as long now, moves it.
        expectProofIn(adaptive, stream, 2 * proof);
        EXPECT_EQ(reopen(adaptive, stream), 512);
    }
}

// A second of silence closes the output; what is paused stays where it was, and the next play
// opens the output again and goes on from there, its end reported as before. A lost output with
// nothing to play stays closed until something is to sound.
TEST(MixerDeviceTest, AQuietOutputClosesAndTheNextSoundOpensItAgain) {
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
TEST(MixerDeviceTest, ALoadWithAPumpDecodesAsideAndPumpsTheCaller) {
    std::vector<std::pair<bool, std::thread::id>> calls;
    auto output = std::make_shared<mixer::ManualOutput>(kRate);
    mixer::MixerOptions options;
    options.output = output;
    options.whileLoading = [&](bool finished) {
        calls.emplace_back(finished, std::this_thread::get_id());
    };
    std::shared_ptr<DirectSound> ds;
    ASSERT_FALSE(mixer::MixerDirectXFactory({}, options)()->DirectSoundCreate("", ds).Failed());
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
TEST(MixerDeviceTest, AStalledOutputNeitherFailsNorHoldsTheCaller) {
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

TEST(MixerDeviceTest, BufferCallsCheckCapabilitiesRangesAndState) {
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

}  // namespace
