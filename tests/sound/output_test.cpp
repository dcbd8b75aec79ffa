// The output room over SDL2's dummy and disk drivers: the SDL2 back-end, the libraries opened at
// run time, keeping the audio path's pages in memory, and the adaptive period.
#include "sound/device_objects/direct_x.h"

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

#include "sound/output/adaptive_period.h"
#include "sound/output/memory_lock.h"
#include "sound/output/output_choice.h"
#include "sound/sound_bank.h"
#include "sound/sound_errors.h"
#include "tests/support/manual_output.h"
#include "tests/support/sdl_device_options.h"
#include "tests/support/sound_file_writer.h"
#include "tests/support/sounding.h"

namespace {

using namespace sound;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::FirstSounding;
using test_support::LastSounding;
using test_support::WaitFor;

void UseDriver(const char* driver) {
    setenv("SDL_AUDIODRIVER", driver, 1);
}

// ---- The choice of output -------------------------------------------------------------------

// The desktop's output over a machine where no sound server answers (the test's own runtime
// folder, no server named): what each output tried says why it failed, and a start-up through a
// named output fails without trying another.
TEST(OutputChoiceTest, EachOutputTriedSaysWhyItFailedWhereNoServerAnswers) {
    const fs::path nowhere = fs::temp_directory_path() / ("no-server-" + std::to_string(getpid()));
    fs::create_directories(nowhere);
    setenv("XDG_RUNTIME_DIR", nowhere.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (nowhere / "native").string()).c_str(), 1);
    setenv("PIPEWIRE_REMOTE", "pipewire-0", 1);
    unsetenv("SDL_AUDIODRIVER");
    struct Case {
        const char* named;
        std::vector<std::string> said;     // in the reason, in this order
        std::vector<std::string> notSaid;  // outputs not tried
    };
    const Case cases[] = {
        {"pipewire", {"pipewire: ", "PipeWire"}, {"pulseaudio: ", "sdl: "}},
        {"pulseaudio", {"pulseaudio: "}, {"pipewire: ", "sdl: "}},
        {"jack", {"jack: unknown output", output::kOutputVariable}, {"pipewire: "}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.named);
        setenv(output::kOutputVariable, test.named, 1);
        device_objects::DeviceOptions options;
        options.makeOutput = [] { return output::MakeDesktopOutput({}); };
        std::shared_ptr<DirectSound> device;
        const DeviceResult result =
            device_objects::DirectXFactory({}, options)()->DirectSoundCreate("", device);
        EXPECT_EQ(result.Code, DEVICE_NO_DEVICE);
        size_t at = 0;
        for (const std::string& part : test.said) {
            at = result.Detail.find(part, at);
            EXPECT_NE(at, std::string::npos) << part << " in " << result.Detail;
        }
        for (const std::string& part : test.notSaid)
            EXPECT_EQ(result.Detail.find(part), std::string::npos) << result.Detail;
    }
    // Named, SDL2 plays through SDL's driver (here its dummy one).
    setenv(output::kOutputVariable, "sdl", 1);
    UseDriver("dummy");
    device_objects::DeviceOptions options;
    options.makeOutput = [] { return output::MakeDesktopOutput({}); };
    std::shared_ptr<DirectSound> device;
    EXPECT_FALSE(
        device_objects::DirectXFactory({}, options)()->DirectSoundCreate("", device).Failed());
    unsetenv(output::kOutputVariable);
    fs::remove_all(nowhere);
}

// ---- The SDL2 back-end ---------------------------------------------------------------------

std::shared_ptr<DirectX7> SdlRoot() {
    return device_objects::DirectXFactory({}, test_support::SdlDeviceOptions())();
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
    const std::string ours = std::to_string(output::SdlOutputOptions{}.pulseBufferMs);
    for (const char* users : {static_cast<const char*>(nullptr), "35"}) {
        if (users == nullptr)
            unsetenv("PULSE_LATENCY_MSEC");
        else
            setenv("PULSE_LATENCY_MSEC", users, 1);
        // Through to an open output, so that SDL2's start on the factory's thread is over before
        // the test ends.
        UseDriver("dummy");
        std::shared_ptr<DirectSound> device;
        ASSERT_FALSE(SdlRoot()->DirectSoundCreate("", device).Failed());
        const char* asked = std::getenv("PULSE_LATENCY_MSEC");
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(std::string(asked), users == nullptr ? ours : std::string(users));
    }
    unsetenv("PULSE_LATENCY_MSEC");
}

TEST(SdlOutputTest, NoDeviceMakesStartupFail) {
    UseDriver("no-such-driver");
    std::string reported;
    SoundBank bank(device_objects::DirectXFactory({}, test_support::SdlDeviceOptions()),
                   RunningProgramFolder(), [&](const std::string& message) {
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
        SoundBank bank(device_objects::DirectXFactory({}, test_support::SdlDeviceOptions()),
                       RunningProgramFolder());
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
    if (output::KeepPagesInMemoryWherePermitted() != output::PagesKept::kAudioPath)
        return 12;
    const long locked = StatusKib("VmLck");
    if (locked <= 0 || static_cast<rlim_t>(locked) * 1024 > finite.rlim_cur)
        return 13;
    if (output::KeepPagesInMemoryWherePermitted() != output::PagesKept::kAudioPath ||
        StatusKib("VmLck") != locked)
        return 14;
    return TouchedAllocationSucceeds(kLockTestAllocation) ? 0 : 15;
}

// Without a limit: the whole audio path's code and constants, and nothing that is allocated
// later, so that sounds of any size leave the locked memory at a few megabytes.
int LockWithoutALimit() {
    if (output::KeepPagesInMemoryWherePermitted() != output::PagesKept::kAudioPath)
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
                std::chrono::duration_cast<output::AudioClock::duration>(Period(frames) * interval);
            cycles.OnCallback(frames, kRate48k, now);
        }
    }
    output::CycleWatch cycles;
    output::AudioClock::time_point now{};
};

// Through SDL's PipeWire driver: how late each callback came, against the clock the stream keeps
// through the server's jitter and a card's drift, and whether a cycle was missed: callbacks that
// fell a period behind and stayed there, once the stream had settled.
TEST(AdaptivePeriodTest, CallbacksLateByAQuarterOrAHalfOfAPeriodAndMissedCyclesAreCounted) {
    using output::CycleWatch;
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
    using output::AdaptivePeriod;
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
        stream.Run(std::vector<double>(output::CycleWatch::kSettlingCallbacks + 8, 1.0), period);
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

}  // namespace
