// Latency as the listener hears it: from a click on "Play Sound" to the moment the sound's first
// frame reaches the sound server's sink, beside a bare SDL2 program (heard_latency_bare_sdl)
// that starts a tone on a command, measured the same way on the same server in the same run.
// Then a minute of a looping tone from each while every core runs a busy loop, with the
// recording's dropouts counted by analyse_recording.
//
// The benchmark starts its own PulseAudio server (in a private folder, ended by pid at the end)
// whose only sink is a null sink at 48 kHz float stereo without rewinds, and records the sink's
// monitor itself. The null sink renders on the system clock: each time the buffer it rendered
// ahead (the latency its streams ask for) has run out, it takes the next piece from its streams
// and posts that piece to its monitor in the same step; without rewinds nothing it rendered is
// taken back, and a monitor stream gets it without delay (with rewinds the server holds monitor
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
// Run: build/normal/bin/bench_heard_latency (PulseAudio and pactl installed; the minute under
// load can be shortened with HEARD_LATENCY_LOAD_SECONDS=10).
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

#include "sound/device_objects/direct_x.h"
#include "sound/sound_bank.h"
#include "tests/support/sound_file_writer.h"
#include "ui/frm_sound.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr const char* kSink = "heard";
// Below -60 dBFS a frame counts as silence; the tone starts at -6 dBFS.
constexpr float kSilence = 1e-3f;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepMs(double ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The program's pid, 0 when it could not be started.
pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions = nullptr,
            const std::vector<std::string>* environment = nullptr) {
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = environment ? Pointers(*environment) : std::vector<char*>{};
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(),
                     environment ? envp.data() : environ) != 0)
        return 0;
    return pid;
}

void EndProcess(pid_t& pid, int signal = SIGTERM) {
    if (pid <= 0)
        return;
    kill(pid, signal);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        SleepMs(100);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// A private PulseAudio server with one null sink, its files in a folder of its own; the
// environment is pointed at it, for this process and the programs it starts.
class PrivatePulse {
  public:
    bool Start() {
        char folder[] = "/tmp/heard_latency_XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return false;
        dir_ = folder;
        const std::string runtime = dir_ + "/runtime";
        fs::create_directories(runtime);
        fs::create_directories(dir_ + "/state");
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        setenv("PULSE_STATE_PATH", (dir_ + "/state").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + runtime + "/native").c_str(), 1);
        setenv("PULSE_COOKIE", (dir_ + "/cookie").c_str(), 1);
        pid_ = Spawn(
            {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--log-target=file:" + dir_ + "/log", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + runtime + "/native", "-L",
             std::string("module-null-sink sink_name=") + kSink +
                 " format=float32le rate=48000 channels=2 norewinds=1"});
        if (pid_ == 0)
            return false;
        for (int i = 0; i < 100 && !fs::exists(runtime + "/native"); ++i)
            SleepMs(50);
        SleepMs(100);  // the sink's thread is started after the socket module
        // A desktop's sound server runs its threads at real-time priority (rtkit grants it);
        // given the same where permitted, what the sink renders depends on its clients alone.
        realtime_ = true;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
            sched_param param{};
            param.sched_priority = 20;
            realtime_ = sched_setscheduler(std::stoi(task.path().filename().string()), SCHED_FIFO,
                                           &param) == 0 &&
                        realtime_;
        }
        if (!fs::exists(runtime + "/native"))
            return false;
        // A stream of silence that asks for 10 ms of the sink (40 ms in all), so that the sink's
        // buffer never grows beyond that while no program under test plays: without rewinds the
        // sink could take a new stream only once the buffer it rendered ahead has played.
        keepalive_ = Spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                            "--channels=2", "--latency-msec=40", "-d", kSink, "/dev/zero"});
        SleepMs(300);
        return keepalive_ != 0;
    }

    ~PrivatePulse() {
        EndProcess(keepalive_);
        EndProcess(pid_);
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    const std::string& Dir() const { return dir_; }
    bool Realtime() const { return realtime_; }

  private:
    std::string dir_;
    pid_t pid_ = 0;
    pid_t keepalive_ = 0;
    bool realtime_ = false;
};

// Records the sink's monitor on a thread of its own: notes when the first non-silent frame
// arrives after Arm, how much silence has arrived since the last sound, and writes what arrives
// to a file while asked to.
class MonitorRecorder {
  public:
    // fifo: record what a PipeWire pipe sink writes into that FIFO instead of a PulseAudio
    // monitor; a piece's arrival is the graph cycle in which the sink took it.
    bool Start(const std::string& fifo = {}) {
        fifo_ = fifo;
        thread_ = std::thread([this] { fifo_.empty() ? Run() : RunFifo(); });
        for (int i = 0; i < 200 && state_.load() == 0; ++i)
            SleepMs(50);
        return state_.load() == 1;
    }

    ~MonitorRecorder() {
        quit_.store(true);
        if (pa_mainloop* loop = loop_.load())
            pa_mainloop_wakeup(loop);
        if (thread_.joinable())
            thread_.join();
    }

    void Arm() {
        firstSound_.store(0);
        armedAt_.store(NowNs());
    }
    void Disarm() { armedAt_.store(0); }
    // The arrival of the first non-silent frame since Arm; 0 until then.
    int64_t FirstSound() const { return firstSound_.load(); }
    int64_t SilentFramesSinceSound() const { return silentFrames_.load(); }

    void RecordTo(const std::string& path) {
        std::lock_guard lock(fileMutex_);
        file_ = std::fopen(path.c_str(), "wb");
    }
    void EndRecording() {
        std::lock_guard lock(fileMutex_);
        if (file_ != nullptr)
            std::fclose(file_);
        file_ = nullptr;
    }

  private:
    void RunFifo() {
        // O_RDWR: never waits for the writer and never reads an end of file.
        const int fd = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            state_.store(2);
            return;
        }
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        sched_param param{};
        param.sched_priority = 30;
        realtimeReader_ = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        state_.store(1);
        std::vector<char> buffer(1 << 16);
        size_t held = 0;
        while (!quit_.load()) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0)
                continue;
            const ssize_t n = read(fd, buffer.data() + held, buffer.size() - held);
            if (n <= 0)
                continue;
            const int64_t arrived = NowNs();
            held += static_cast<size_t>(n);
            const size_t frames = held / (2 * sizeof(float));
            std::vector<float> samples(2 * frames);
            std::memcpy(samples.data(), buffer.data(), frames * 2 * sizeof(float));
            Take(samples.data(), frames, arrived);
            const size_t used = frames * 2 * sizeof(float);
            std::memmove(buffer.data(), buffer.data() + used, held - used);
            held -= used;
        }
        close(fd);
    }

  public:
    bool RealtimeReader() const { return realtimeReader_; }

  private:
    void Run() {
        pa_mainloop* loop = pa_mainloop_new();
        loop_.store(loop);
        pa_context* context = nullptr;
        pa_stream* stream = nullptr;
        // The server may still be starting.
        for (int attempt = 0; attempt < 100 && !quit_.load(); ++attempt) {
            context = pa_context_new(pa_mainloop_get_api(loop), "heard latency recorder");
            pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
            pa_context_state_t state;
            while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY &&
                   PA_CONTEXT_IS_GOOD(state))
                pa_mainloop_iterate(loop, 1, nullptr);
            if (state == PA_CONTEXT_READY)
                break;
            pa_context_unref(context);
            context = nullptr;
            SleepMs(100);
        }
        if (context != nullptr) {
            const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
            stream = pa_stream_new(context, "monitor", &spec, nullptr);
            pa_stream_set_read_callback(stream, OnRead, this);
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<uint32_t>(-1);
            attr.fragsize = kRate / 1000 * 2 * sizeof(float);
            const std::string monitor = std::string(kSink) + ".monitor";
            pa_stream_connect_record(stream, monitor.c_str(), &attr, PA_STREAM_DONT_MOVE);
            pa_stream_state_t state;
            while ((state = pa_stream_get_state(stream)) != PA_STREAM_READY &&
                   PA_STREAM_IS_GOOD(state))
                pa_mainloop_iterate(loop, 1, nullptr);
            state_.store(state == PA_STREAM_READY ? 1 : 2);
        } else {
            state_.store(2);
        }
        while (!quit_.load() && state_.load() == 1)
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        if (stream != nullptr) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        loop_.store(nullptr);
        pa_mainloop_free(loop);
    }

    static void OnRead(pa_stream* stream, size_t, void* user) {
        auto* self = static_cast<MonitorRecorder*>(user);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
               bytes > 0) {
            self->Take(static_cast<const float*>(data), bytes / (2 * sizeof(float)), NowNs());
            pa_stream_drop(stream);
        }
    }

    // data is null for a hole in the recording: silence.
    void Take(const float* data, size_t frames, int64_t arrived) {
        {
            std::lock_guard lock(fileMutex_);
            if (file_ != nullptr) {
                if (data != nullptr) {
                    std::fwrite(data, 2 * sizeof(float), frames, file_);
                } else {
                    const std::vector<float> zeros(2 * frames);
                    std::fwrite(zeros.data(), 2 * sizeof(float), frames, file_);
                }
            }
        }
        const int64_t armedAt = armedAt_.load();
        const bool armed = armedAt != 0 && arrived >= armedAt && firstSound_.load() == 0;
        int64_t silent = silentFrames_.load();
        for (size_t i = 0; i < frames; ++i) {
            const bool loud = data != nullptr && (std::abs(data[2 * i]) > kSilence ||
                                                  std::abs(data[2 * i + 1]) > kSilence);
            if (!loud) {
                ++silent;
                continue;
            }
            silent = 0;
            if (armed && firstSound_.load() == 0)
                firstSound_.store(arrived);
        }
        silentFrames_.store(silent);
    }

    std::thread thread_;
    std::atomic<pa_mainloop*> loop_{nullptr};
    std::atomic<int> state_{0};  // 0 connecting, 1 recording, 2 failed
    std::atomic<bool> quit_{false};
    std::atomic<int64_t> armedAt_{0};
    std::atomic<int64_t> firstSound_{0};
    std::atomic<int64_t> silentFrames_{0};
    std::mutex fileMutex_;
    FILE* file_ = nullptr;
    std::string fifo_;
    bool realtimeReader_ = false;
};

PrivatePulse* server = nullptr;
std::string workDir;  // without a PulseAudio server of our own
const std::string& WorkDir() {
    return server != nullptr ? server->Dir() : workDir;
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
MonitorRecorder* recorder = nullptr;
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

// Waits until 20 ms of silence have reached the sink since its last sound.
bool WaitForQuiet() {
    for (int i = 0; i < 2000; ++i) {
        if (recorder->SilentFramesSinceSound() >= kRate / 50)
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
    if (server == nullptr)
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

struct Player {
    std::shared_ptr<ui::NotificationMailbox> mailbox = std::make_shared<ui::NotificationMailbox>();
    // periodFrames 0: the sound layer's own, through PipeWire a period that adapts, down to
    // HEARD_LATENCY_PLAYER_SHORTEST when set; else that period, fixed.
    explicit Player(int periodFrames)
        : options([&] {
              sound::mixer::MixerOptions o;
              if (periodFrames > 0)
                  o.periodFrames = o.shortestPeriodFrames = periodFrames;
              else if (const char* shortest = std::getenv("HEARD_LATENCY_PLAYER_SHORTEST"))
                  o.shortestPeriodFrames = std::atoi(shortest);
              return o;
          }()) {}
    sound::mixer::MixerOptions options;
    sound::SoundBank bank{sound::mixer::MixerDirectXFactory(mailbox->Waker(), options),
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
    if (state.range(0) != 0 || std::getenv("HEARD_LATENCY_FIFO") == nullptr || seconds <= 0)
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

// Argument 1 (idle_ms): a further wait before each click, in which the player's output closes
// for quiet (after a second of silence): the click then opens it again.
void BM_PlayerHeardLatency(benchmark::State& state) {
    Player player(static_cast<int>(state.range(0)));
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
class BusyCores {
  public:
    BusyCores() {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        sched_getaffinity(0, sizeof cpus, &cpus);
        // Spawned, not forked: a fork copies this process's page tables under its memory lock,
        // which stalls the player's audio thread here for milliseconds, as no other program's
        // would be. Without this process's descriptors: a child holding the player's connection
        // to the sound server would keep a stream the player closed alive in the server's graph,
        // stalled, and the graph silent with it.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        for (int i = 0; i < CPU_COUNT(&cpus); ++i) {
            const pid_t pid = Spawn({"/bin/sh", "-c", "while :; do :; done"}, &actions);
            if (pid > 0)
                pids_.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BusyCores() {
        for (pid_t& pid : pids_)
            EndProcess(pid, SIGKILL);
    }
    size_t Count() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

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
    Player player(static_cast<int>(state.range(0)));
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
    const sound::mixer::MixerOptions player;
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

void PlayerVariants(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("period");  // 0: the sound layer's own
    for (int period : ListFromEnv("HEARD_LATENCY_PLAYER_PERIODS", {0}))
        benchmark->Arg(period);
}

// Each player period with the output open, and after it closed for quiet.
void PlayerClickVariants(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"period", "idle_ms"});
    for (int period : ListFromEnv("HEARD_LATENCY_PLAYER_PERIODS", {0})) {
        benchmark->Args({period, 0});
        benchmark->Args({period, 1500});
    }
}

BENCHMARK(BM_PlayerHeardLatency)
    ->Apply(PlayerClickVariants)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);
BENCHMARK(BM_BareSdlHeardLatency)
    ->Apply(BareVariants)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);
BENCHMARK(BM_PlayerLoopUnderLoad)->Apply(PlayerVariants)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_BareSdlLoopUnderLoad)->Apply(BareVariants)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    if (const char* msec = std::getenv("PULSE_LATENCY_MSEC"))
        startLatencyMsec = msec;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* fifo = std::getenv("HEARD_LATENCY_FIFO");
    if (fifo != nullptr) {
        // A PipeWire session started by the caller (PULSE_SERVER etc. set); the SDL driver is
        // the caller's SDL_AUDIODRIVER.
        char folder[] = "/tmp/heard_latency_pw_XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return 1;
        workDir = folder;
        MonitorRecorder monitor;
        if (!monitor.Start(fifo)) {
            std::fprintf(stderr, "could not read the sink's FIFO\n");
            return 1;
        }
        if (!monitor.RealtimeReader())
            std::fprintf(stderr, "note: the FIFO reader runs without real-time priority\n");
        recorder = &monitor;
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        fs::remove_all(workDir);
        return 0;
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    PrivatePulse pulse;
    if (!pulse.Start()) {
        std::fprintf(stderr, "could not start a PulseAudio server\n");
        return 1;
    }
    if (!pulse.Realtime())
        std::fprintf(stderr, "note: the PulseAudio server runs without real-time priority\n");
    MonitorRecorder monitor;
    if (!monitor.Start()) {
        std::fprintf(stderr, "could not record the sink's monitor\n");
        return 1;
    }
    server = &pulse;
    recorder = &monitor;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
