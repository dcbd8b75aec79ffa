// Latency as the listener hears it: from a click on "Play Sound" to the moment the sound's first
// frame reaches the sound server's sink, beside a bare SDL2 program (heard_latency_bare_sdl)
// that starts a tone on a command, measured the same way on the same server in the same run.
// Then a minute of a looping tone from each while every core runs a busy loop, with the
// recording's dropouts counted by analyse_recording.
//
// Run through bench/heard_latency_pulse.sh: a private PulseAudio server (the tests' session)
// whose only sink is a null sink at 48 kHz float stereo without rewinds, whose monitor the
// benchmark records itself. The null sink renders on the system clock: each time the buffer it
// rendered ahead (the latency its streams ask for) has run out, it takes the next piece from its
// streams and posts that piece to its monitor in the same step; without rewinds nothing it rendered
// is taken back, and a monitor stream gets it without delay (with rewinds the server holds monitor
// data back by the sink's rewind window, up to 2 s). The server sends recorded sound to its
// client as soon as it has it, in pieces of at most fragsize (1 ms here), so a piece reaches the
// recorder within a millisecond of the moment the sink took it from the stream: its arrival, on
// the steady clock the click is timed with, is "the moment the sound reached the sink". The
// recorder asks for no latency of its own (no PA_STREAM_ADJUST_LATENCY) and a silent stream of
// 40 ms keeps the sink's buffer at 10 ms at most, so the sink's buffer is the one the stream
// under test asks for, as on a desktop; it is reported beside each figure (sink_latency_ms: what
// the sink holds after the moment measured here, until a card would play it).
//
// Each round stops the sound, waits a random 40 to 90 ms (so that clicks land at every point of
// the output's period; for the player also 1.5 s more, idle_ms, in a second variant, so that its
// output has closed for quiet and the click opens it again), waits for 20 ms of silence at the
// sink, then clicks Play. The sound (data/Tada.wav of a private program folder) is a 1 kHz tone
// at -6 dBFS that starts at full level on its first frame and loops seamlessly.
//
// Run: bench/heard_latency_pulse.sh [bench arguments] (PulseAudio and pactl installed; the
// minute under load can be shortened with HEARD_LATENCY_LOAD_SECONDS=10).
//
// Through PipeWire instead: bench/heard_latency_pipewire.sh [bench arguments] starts a private
// pipewire, wireplumber and pipewire-pulse whose only sink is a pipe sink, and this program reads
// that sink's FIFO (HEARD_LATENCY_FIFO; a recording stream would lower the graph's quantum to
// its own fragment and so change what is measured); SDL_AUDIODRIVER (pipewire or pulseaudio)
// passes through (unset, the player takes SDL's PipeWire driver, and so does the bare program
// here). HEARD_LATENCY_PLAYER_PERIODS (0: the player's own, adapting down to
// HEARD_LATENCY_PLAYER_SHORTEST when set, after HEARD_LATENCY_SETTLE_SECONDS of sounds) and
// HEARD_LATENCY_BARE_PERIODS (with
// HEARD_LATENCY_BARE_BUFFERS) list the periods measured, comma-separated; the graph's quantum is
// reported beside each figure (HEARD_LATENCY_QUANTUM_CMD, bench/pw_quantum.sh). The FIFO gets a
// whole quantum at once, so each click waits a further random 0 to 50 ms to land at every point
// of the graph's cycle.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_cores.h"
#include "bench/child_process.h"
#include "bench/sink_recorder.h"
#include "sound/device_objects/direct_x.h"
#include "sound/output/native_output.h"
#include "sound/sound_bank.h"
#include "tests/support/sdl_device_options.h"
#include "tests/support/sound_file_writer.h"
#include "ui/frm_sound.h"

namespace {

namespace fs = std::filesystem;

using bench_support::BusyCores;
using bench_support::EndProcess;
using bench_support::NowNs;
using bench_support::Output;
using bench_support::SinkRecorder;
using bench_support::SleepMs;
using bench_support::Spawn;

constexpr int kRate = bench_support::kSinkRate;
// The sink measured (HEARD_LATENCY_SINK): its monitor is recorded.
std::string sinkName;

std::string workDir;  // the program folder, recordings
const std::string& WorkDir() {
    return workDir;
}

std::vector<int> ListFromEnv(const char* name, std::vector<int> fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0)
        return fallback;
    std::vector<int> values;
    for (const char* p = text; *p != 0;) {
        values.push_back(std::atoi(p));
        while (*p != 0 && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
    }
    return values;
}

// The quantum in effect, from HEARD_LATENCY_QUANTUM_CMD's output (a number).
void ReportQuantum(benchmark::State& state, const char* counter = "quantum") {
    if (const char* command = std::getenv("HEARD_LATENCY_QUANTUM_CMD")) {
        const std::string text = Output(command);
        std::printf("quantum report: %s", text.c_str());
        std::smatch match;
        if (std::regex_search(text, match, std::regex("quantum=([0-9]+)")))
            state.counters[counter] = std::stod(match[1]);
    }
}
SinkRecorder* recorder = nullptr;
std::string startLatencyMsec;  // PULSE_LATENCY_MSEC as this program found it

// The program folder of the player under test: data/Tada.wav and data/Chimes.wav hold 3 s of a
// 1 kHz cosine at -6 dBFS, 44.1 kHz 16-bit stereo (3000 whole cycles: it loops seamlessly).
std::string ProgramFolder() {
    const fs::path folder = fs::path(WorkDir()) / "program";
    if (!fs::exists(folder / "data" / "Tada.wav")) {
        fs::create_directories(folder / "data");
        for (const char* name : {"Tada.wav", "Chimes.wav"}) {
            test_support::WriteSoundFile(
                (folder / "data" / name).string(), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2},
                3 * 44100, [](int frame, int) {
                    return static_cast<float>(0.5 * std::cos(2 * M_PI * 1000 * frame / 44100.0));
                });
        }
    }
    return folder.string();
}

// The bare SDL2 program, driven through its standard input and output.
class BareSdl {
  public:
    // bufferMs 0: the server buffer SDL2 asks for (one period), unless this program was started
    // with PULSE_LATENCY_MSEC; else that many ms, as the player's sound layer asks.
    BareSdl(int periodFrames, int bufferMs) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = sound::RunningProgramFolder() + "/heard_latency_bare_sdl";
        // The environment this program was started with, not the server buffer the player's
        // sound layer asks libpulse for, unless told.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "PULSE_LATENCY_MSEC=", 19) != 0)
                environment.emplace_back(*variable);
        }
        // In a PipeWire session the driver the player takes there by default, unless told.
        if (std::getenv("HEARD_LATENCY_FIFO") != nullptr &&
            std::getenv("SDL_AUDIODRIVER") == nullptr)
            environment.push_back("SDL_AUDIODRIVER=pipewire");
        if (bufferMs > 0)
            environment.push_back("PULSE_LATENCY_MSEC=" + std::to_string(bufferMs));
        else if (!startLatencyMsec.empty())
            environment.push_back("PULSE_LATENCY_MSEC=" + startLatencyMsec);
        pid_ = Spawn({program, std::to_string(periodFrames)}, &actions, &environment);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        commands_ = fdopen(in[1], "w");
        answers_ = fdopen(out[0], "r");
        ready_ = pid_ != 0 && Line() == "ready";
    }

    ~BareSdl() {
        if (commands_ != nullptr) {
            std::fputs("q\n", commands_);
            std::fclose(commands_);
        }
        EndProcess(pid_);
        if (answers_ != nullptr)
            std::fclose(answers_);
    }

    bool Ready() const { return ready_; }

    // Starts the tone; returns the time the program took the command.
    int64_t Play() {
        std::fputs("p\n", commands_);
        std::fflush(commands_);
        return std::atoll(Line().c_str());
    }
    void Silence() {
        std::fputs("s\n", commands_);
        std::fflush(commands_);
    }

  private:
    std::string Line() {
        char line[64] = {};
        if (answers_ == nullptr || std::fgets(line, sizeof line, answers_) == nullptr)
            return {};
        line[std::strcspn(line, "\n")] = 0;
        return line;
    }

    pid_t pid_ = 0;
    FILE* commands_ = nullptr;
    FILE* answers_ = nullptr;
    bool ready_ = false;
};

// The sink's configured latency, as the server reports it, in ms: the sink's own buffer, which
// follows what reached it (and is not counted).
void ReportSinkLatency(benchmark::State& state) {
    std::smatch match;
    const std::string sinks = Output("pactl list sinks 2>/dev/null");
    if (std::regex_search(sinks, match, std::regex("configured ([0-9]+) usec")))
        state.counters["sink_latency_ms"] = std::stod(match[1]) / 1000.0;
}

// Waits until 20 ms of silence have reached the sink since its last sound, or the sink has
// delivered nothing for 100 ms (a PipeWire graph with no stream left stops).
bool WaitForQuiet() {
    for (int i = 0; i < 2000; ++i) {
        if (recorder->SilentFramesSinceSound() >= kRate / 50 ||
            NowNs() - recorder->LastArrival() > 100'000'000)
            return true;
        SleepMs(1);
    }
    return false;
}

// One round: stops the sound, waits, starts it (start returns the click's time) and returns the
// heard latency in ms, or a negative number when no sound reached the sink within a second.
template <typename Stop, typename Start>
double HeardLatency(std::mt19937& random, Stop stop, Start start, int idleMs = 0) {
    stop();
    QTest::qWait(40 + std::uniform_int_distribution<int>(0, 50)(random) + idleMs);
    if (!WaitForQuiet())
        return -1;
    // The pipe sink delivers a whole quantum at once, so the quiet is seen just after a graph
    // cycle: a further random wait of up to 50 ms (more than a quantum of 2048 frames) lets the
    // click land at every point of the cycle.
    if (sinkName.empty())
        SleepMs(std::uniform_real_distribution<double>(0, 50)(random));
    recorder->Arm();
    const int64_t clicked = start();
    while (recorder->FirstSound() == 0) {
        if (NowNs() - clicked > 1'000'000'000)
            return -1;
        SleepMs(0.2);
    }
    recorder->Disarm();
    return static_cast<double>(recorder->FirstSound() - clicked) / 1e6;
}

void ReportLatencies(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty())
        return;
    std::printf("latencies (ms, in order):");
    for (double value : ms)
        std::printf(" %.1f", value);
    std::printf("\n");
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["best_ms"] = ms.front();
    state.counters["p10_ms"] = ms[ms.size() / 10];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    std::printf("latencies (ms, sorted):");
    for (double value : ms)
        std::printf(" %.1f", value);
    std::printf("\n");
}

// The output the player plays through, the benchmarks' argument "output".
enum PlayerOutput { kSdlOutput = 0, kNativePipeWire = 1, kNativePulse = 2 };

const char* OutputName(int output) {
    switch (output) {
        case kNativePipeWire:
            return "native PipeWire";
        case kNativePulse:
            return "native PulseAudio";
        default:
            return "SDL2";
    }
}

struct Player {
    std::shared_ptr<ui::NotificationMailbox> mailbox = std::make_shared<ui::NotificationMailbox>();
    // periodFrames 0: the sound layer's own, through PipeWire a period that adapts, down to
    // HEARD_LATENCY_PLAYER_SHORTEST when set; else that period, fixed. output: PlayerOutput, the
    // SDL driver being the caller's SDL_AUDIODRIVER.
    Player(int periodFrames, int output)
        : options([&] {
              sound::device_objects::DeviceOptions o;
              if (output == kNativePipeWire) {
                  sound::output::PipeWireOutputOptions pipewire;
                  if (periodFrames > 0)
                      pipewire.periodFrames = periodFrames;
                  o.makeOutput = [pipewire] { return sound::output::MakePipeWireOutput(pipewire); };
                  return o;
              }
              if (output == kNativePulse) {
                  o.makeOutput = [] { return sound::output::MakePulseOutput({}); };
                  return o;
              }
              sound::output::SdlOutputOptions sdl;
              if (periodFrames > 0)
                  sdl.periodFrames = sdl.shortestPeriodFrames = periodFrames;
              else if (const char* shortest = std::getenv("HEARD_LATENCY_PLAYER_SHORTEST"))
                  sdl.shortestPeriodFrames = std::atoi(shortest);
              return test_support::SdlDeviceOptions(sdl);
          }()) {}
    sound::device_objects::DeviceOptions options;
    sound::SoundBank bank{sound::device_objects::DirectXFactory(mailbox->Waker(), options),
                          ProgramFolder()};
    ui::FrmSound window{bank, [](const QString&) { std::abort(); },
                        ui::FrmSound::LoadTiming::AtConstruction, mailbox};
};

// Through PipeWire the sound layer's own period (0) starts long and comes down as its callbacks
// prove they come on time, a step at a quiet moment after ten seconds or more of open output: so
// first HEARD_LATENCY_SETTLE_SECONDS (30 unless set) of sounds, each with a quiet moment after it,
// and the quantum they left reported as quantum_settled.
void SettlePeriod(benchmark::State& state, Player& player) {
    const char* text = std::getenv("HEARD_LATENCY_SETTLE_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 30.0;
    if (state.range(0) != 0 || std::getenv("HEARD_LATENCY_FIFO") == nullptr || seconds <= 0 ||
        state.range(2) != kSdlOutput)
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        player.window.CmdPlay[0]->click();
        QTest::qWait(1500);
        player.window.CmdStop[0]->click();
        QTest::qWait(600);  // a quiet moment, in which the period may change
    }
    // While a sound plays (the report takes seconds). Then a sound and a quiet moment for a move
    // the last sounds asked for, shorter than the silence that closes the output.
    player.window.CmdPlay[0]->click();
    ReportQuantum(state, "quantum_settled");
    player.window.CmdStop[0]->click();
    player.window.CmdPlay[0]->click();
    QTest::qWait(1000);
    player.window.CmdStop[0]->click();
    QTest::qWait(600);
    state.counters["settle_s"] = seconds;
}

// Argument 1 (idle_ms): a further wait before each click; past a second of silence the player's
// output sleeps (a native output's stream) or closes (SDL2's), and the click wakes or opens it.
// Argument 2: the output (PlayerOutput). first_ms: the first Play after the player started.
void BM_PlayerHeardLatency(benchmark::State& state) {
    Player player(static_cast<int>(state.range(0)), static_cast<int>(state.range(2)));
    state.SetLabel(OutputName(static_cast<int>(state.range(2))));
    player.window.CmdLoad[0]->click();
    SettlePeriod(state, player);
    std::mt19937 random(1);
    std::vector<double> latencies;
    for (auto _ : state) {
        const double ms = HeardLatency(
            random, [&] { player.window.CmdStop[0]->click(); },
            [&] {
                const int64_t clicked = NowNs();
                player.window.CmdPlay[0]->click();
                return clicked;
            },
            static_cast<int>(state.range(1)));
        if (ms < 0) {
            state.SkipWithError("no sound at the sink within a second of the click");
            return;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    ReportSinkLatency(state);
    ReportQuantum(state);
    player.window.CmdStop[0]->click();
    if (!latencies.empty())
        state.counters["first_ms"] = latencies.front();
    ReportLatencies(state, latencies);
}

// The desktop's own players as peers: paplay or pw-play (argument 0) started at the "click" with
// the player's sound file, stopped after each round.
void BM_PlayCommandHeardLatency(benchmark::State& state) {
    const bool pipewire = state.range(0) == 1;
    if (pipewire && std::getenv("HEARD_LATENCY_FIFO") == nullptr) {
        state.SkipWithError("pw-play needs the PipeWire session");
        return;
    }
    state.SetLabel(pipewire ? "pw-play" : "paplay");
    const std::string file = ProgramFolder() + "/data/Tada.wav";
    std::mt19937 random(1);
    std::vector<double> latencies;
    pid_t pid = 0;
    for (auto _ : state) {
        const double ms = HeardLatency(
            random, [&] { EndProcess(pid, SIGKILL); },
            [&] {
                const int64_t clicked = NowNs();
                pid = Spawn({pipewire ? "pw-play" : "paplay", file});
                return clicked;
            },
            static_cast<int>(state.range(1)));
        if (ms < 0) {
            EndProcess(pid, SIGKILL);
            state.SkipWithError("no sound at the sink within a second of the start");
            return;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    EndProcess(pid, SIGKILL);
    ReportQuantum(state);
    ReportLatencies(state, latencies);
}

void BM_BareSdlHeardLatency(benchmark::State& state) {
    BareSdl bare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!bare.Ready()) {
        state.SkipWithError("the bare SDL2 program did not start");
        return;
    }
    std::mt19937 random(1);
    std::vector<double> latencies;
    for (auto _ : state) {
        const double ms = HeardLatency(
            random, [&] { bare.Silence(); }, [&] { return bare.Play(); });
        if (ms < 0) {
            state.SkipWithError("no sound at the sink within a second of the command");
            return;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    ReportSinkLatency(state);
    ReportQuantum(state);
    bare.Silence();
    ReportLatencies(state, latencies);
}

// Busy loops at normal priority, one on every core this process may run on.
double LoadSeconds() {
    const char* text = std::getenv("HEARD_LATENCY_LOAD_SECONDS");
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 60.0;
}

// Plays for LoadSeconds() under load, recording the sink, and reports what analyse_recording
// finds in the recording.
template <typename Stop, typename Start>
void LoopUnderLoad(benchmark::State& state, const char* who, Stop stop, Start start) {
    const double seconds = LoadSeconds();
    const std::string recording = WorkDir() + "/under_load.f32";
    for (auto _ : state) {
        BusyCores busy;
        SleepMs(500);
        recorder->RecordTo(recording);
        SleepMs(100);
        start();
        QTest::qWait(static_cast<int>(seconds * 1000 / 2));
        ReportQuantum(state);
        QTest::qWait(static_cast<int>(seconds * 1000 / 2));
        ReportQuantum(state, "quantum_at_end");  // where an adaptive period went
        stop();
        SleepMs(200);
        recorder->EndRecording();
        state.counters["busy_loops"] = static_cast<double>(busy.Count());
    }
    const std::string analysis = Output(sound::RunningProgramFolder() + "/analyse_recording " +
                                        recording + " " + std::to_string(seconds) + " 2>&1");
    std::printf("%s under load: %s", who, analysis.c_str());
    std::smatch match;
    if (!std::regex_search(analysis, match,
                           std::regex("for ([0-9.]+) s, .* ([0-9]+) dropout windows"))) {
        state.SkipWithError(("analyse_recording: " + analysis).c_str());
        return;
    }
    state.counters["tone_s"] = std::stod(match[1]);
    state.counters["dropout_ms"] = std::stod(match[2]);
}

void BM_PlayerLoopUnderLoad(benchmark::State& state) {
    Player player(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    state.SetLabel(OutputName(static_cast<int>(state.range(1))));
    player.window.ChkLoop[0]->setChecked(true);
    player.window.CmdLoad[0]->click();
    SettlePeriod(state, player);
    LoopUnderLoad(
        state, "player", [&] { player.window.CmdStop[0]->click(); },
        [&] { player.window.CmdPlay[0]->click(); });
}

void BM_BareSdlLoopUnderLoad(benchmark::State& state) {
    BareSdl bare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!bare.Ready()) {
        state.SkipWithError("the bare SDL2 program did not start");
        return;
    }
    LoopUnderLoad(
        state, "bare SDL2", [&] { bare.Silence(); }, [&] { bare.Play(); });
}

}  // namespace

// The bare program with the player's period over SDL2's own server buffer and over the player's,
// and with a short period (2.7 ms at 48 kHz) over SDL2's own.
void BareVariants(benchmark::internal::Benchmark* benchmark) {
    const sound::output::SdlOutputOptions player;
    benchmark->ArgNames({"period", "buffer_ms"});
    const std::vector<int> periods = ListFromEnv("HEARD_LATENCY_BARE_PERIODS", {});
    const std::vector<int> buffers = ListFromEnv("HEARD_LATENCY_BARE_BUFFERS", {});
    if (!periods.empty()) {
        for (size_t i = 0; i < periods.size(); ++i)
            benchmark->Args({periods[i], i < buffers.size() ? buffers[i] : 0});
        return;
    }
    benchmark->Args({player.periodFrames, 0});
    benchmark->Args({player.periodFrames, player.pulseBufferMs});
    benchmark->Args({128, 0});
}

// The outputs measured (HEARD_LATENCY_OUTPUTS, PlayerOutput values): in a PipeWire session the
// native PipeWire, the native PulseAudio (through pipewire-pulse) and SDL2's output; on PulseAudio,
// the native PulseAudio and SDL2's. SDL2's path asks libpulse for its buffer through the
// environment (sdl_output.h), which would hold for a native PulseAudio stream made after it in
// the same process: the scripts run SDL2's in a process of its own.
std::vector<int> Outputs() {
    const bool pipewire = std::getenv("HEARD_LATENCY_FIFO") != nullptr;
    return ListFromEnv("HEARD_LATENCY_OUTPUTS",
                       pipewire ? std::vector<int>{kNativePipeWire, kNativePulse, kSdlOutput}
                                : std::vector<int>{kNativePulse, kSdlOutput});
}

void PlayerVariants(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"period", "output"});  // period 0: the sound layer's own
    for (int output : Outputs()) {
        for (int period : ListFromEnv("HEARD_LATENCY_PLAYER_PERIODS", {0}))
            benchmark->Args({period, output});
    }
}

// Half a second after the last sound (the output open), and after 2.5 s of quiet (asleep or
// closed); HEARD_LATENCY_IDLE_MS lists others.
std::vector<int> IdleTimes() {
    return ListFromEnv("HEARD_LATENCY_IDLE_MS", {500, 2500});
}

// Each output and player period, at each idle time.
void PlayerClickVariants(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"period", "idle_ms", "output"});
    for (int output : Outputs()) {
        for (int period : ListFromEnv("HEARD_LATENCY_PLAYER_PERIODS", {0})) {
            for (int idle : IdleTimes())
                benchmark->Args({period, idle, output});
        }
    }
}

void CommandVariants(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"pw_play", "idle_ms"});
    for (int command : std::getenv("HEARD_LATENCY_FIFO") != nullptr ? std::vector<int>{0, 1}
                                                                    : std::vector<int>{0}) {
        for (int idle : IdleTimes())
            benchmark->Args({command, idle});
    }
}

BENCHMARK(BM_PlayerHeardLatency)
    ->Apply(PlayerClickVariants)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK(BM_BareSdlHeardLatency)
    ->Apply(BareVariants)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);
BENCHMARK(BM_PlayCommandHeardLatency)
    ->Apply(CommandVariants)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK(BM_PlayerLoopUnderLoad)->Apply(PlayerVariants)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_BareSdlLoopUnderLoad)->Apply(BareVariants)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    if (const char* msec = std::getenv("PULSE_LATENCY_MSEC"))
        startLatencyMsec = msec;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* fifo = std::getenv("HEARD_LATENCY_FIFO");
    const char* sink = std::getenv("HEARD_LATENCY_SINK");
    if (fifo == nullptr && sink == nullptr) {
        std::fprintf(
            stderr,
            "run it through bench/heard_latency_pulse.sh or bench/heard_latency_pipewire.sh, "
            "which start the sound server it measures\n");
        return 1;
    }
    char folder[] = "/tmp/heard_latency_XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    workDir = folder;
    SinkRecorder monitor;
    if (fifo != nullptr) {
        // A PipeWire session started by the caller (PULSE_SERVER etc. set); the SDL driver is
        // the caller's SDL_AUDIODRIVER.
        if (!monitor.Start({}, fifo)) {
            std::fprintf(stderr, "could not read the sink's FIFO\n");
            return 1;
        }
        if (!monitor.RealtimeReader())
            std::fprintf(stderr, "note: the FIFO reader runs without real-time priority\n");
    } else {
        // A PulseAudio server started by the caller, with the null sink named.
        sinkName = sink;
        if (!monitor.Start(sinkName)) {
            std::fprintf(stderr, "could not record the sink's monitor\n");
            return 1;
        }
    }
    recorder = &monitor;
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    fs::remove_all(workDir);
    return 0;
}
