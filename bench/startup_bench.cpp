// Start-up time (exec to the window shown) and resident memory of the
// player, beside a bare Qt window program built with the same flags, in the same run. Both run
// offscreen with SDL's dummy audio driver, so the figures are the programs' own, not a display
// server's or sound server's. Also counted: exec to ready (the player's Form_Load done, its sound
// device open), and the resident memory then.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sound/sound_bank.h"

namespace {

struct ProbeResult {
    double shownSeconds = 0;  // from just before exec to the window shown
    double readySeconds = 0;  // from just before exec to the program ready
    long rssKb = 0;           // when ready; 0 when the probe failed
};

ProbeResult RunProbe(const char* which) {
    const std::string probe = sound::RunningProgramFolder() + "/" + which;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    long long shown = 0, ready = 0;
    long rss = 0;
    if (std::sscanf(output.c_str(), "shown_ns: %lld ready_ns: %lld VmRSS: %ld", &shown, &ready,
                    &rss) != 3 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    return {static_cast<double>(shown - started) / 1e9, static_cast<double>(ready - started) / 1e9,
            rss};
}

void Startup(benchmark::State& state, const char* which) {
    long rss = 0;
    double readyMs = 0;
    for (auto _ : state) {
        const ProbeResult result = RunProbe(which);
        if (result.rssKb == 0) {
            state.SkipWithError("the probe failed");
            break;
        }
        state.SetIterationTime(result.shownSeconds);
        rss = result.rssKb;
        readyMs += result.readySeconds * 1e3;
    }
    state.counters["rss_kB"] = static_cast<double>(rss);
    state.counters["ready_ms"] = benchmark::Counter(readyMs, benchmark::Counter::kAvgIterations);
}

void BM_StartupBareQtWindow(benchmark::State& state) {
    Startup(state, "startup_probe_bare");
}
void BM_StartupPlayer(benchmark::State& state) {
    Startup(state, "startup_probe_player");
}
void BM_StartupPlayerWindowWithoutSoundLayer(benchmark::State& state) {
    Startup(state, "startup_probe_window");
}

}  // namespace

BENCHMARK(BM_StartupBareQtWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_StartupPlayer)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_StartupPlayerWindowWithoutSoundLayer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
