// Start-up time (exec to the window shown) and resident memory of the player, beside a bare Qt
// window program built with the same flags, in the same run; and beside the player's window over
// a recording double (the window's own share) and a bare window that opens SDL2's audio output
// (what playing through SDL2 costs any program). All run offscreen with SDL's dummy audio driver,
// so the figures are the programs' own, not a display server's or sound server's. Also counted:
// exec to ready (the player's Form_Load done, its sound device open); resident memory is taken
// then.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_process.h"

namespace {

struct ProbeResult {
    double shownSeconds = 0;  // from just before exec to the window shown
    double readySeconds = 0;  // from just before exec to the program ready
    long rssKb = 0;           // when ready; 0 when the probe failed
};

ProbeResult RunProbe(const char* which) {
    const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    const bench_support::ProbeOutput output =
        bench_support::RunProbe(which, {{"SDL_AUDIODRIVER", "dummy"}});
    long long shown = 0, ready = 0;
    long rss = 0;
    if (std::sscanf(output.printed.c_str(), "shown_ns: %lld ready_ns: %lld VmRSS: %ld", &shown,
                    &ready, &rss) != 3 ||
        !output.succeeded) {
        return {};
    }
    return {static_cast<double>(shown - started) / 1e9, static_cast<double>(ready - started) / 1e9,
            rss};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// One iteration starts each program once, in turn, so that the machine's drift (these machines
// are shared) falls on all alike; the figures are the medians per program and their ratios
// to the bare window. The iteration time is the player's.
void BM_Startup(benchmark::State& state) {
    struct Program {
        const char* probe;
        const char* name;
        std::vector<double> shownMs, readyMs, rssKb;
    };
    Program programs[] = {{"startup_probe_bare", "bare", {}, {}, {}},
                          {"startup_probe_player", "player", {}, {}, {}},
                          {"startup_probe_window", "window", {}, {}, {}},
                          {"startup_probe_bare_audio", "bare_audio", {}, {}, {}}};
    for (auto _ : state) {
        for (Program& program : programs) {
            const ProbeResult result = RunProbe(program.probe);
            if (result.rssKb == 0) {
                state.SkipWithError((std::string(program.probe) + " failed").c_str());
                return;
            }
            program.shownMs.push_back(result.shownSeconds * 1e3);
            program.readyMs.push_back(result.readySeconds * 1e3);
            program.rssKb.push_back(static_cast<double>(result.rssKb));
            if (&program == &programs[1])
                state.SetIterationTime(result.shownSeconds);
        }
    }
    const double bareShown = Median(programs[0].shownMs), bareRss = Median(programs[0].rssKb);
    for (Program& program : programs) {
        const std::string name = program.name;
        state.counters[name + "_shown_ms"] = Median(program.shownMs);
        state.counters[name + "_ready_ms"] = Median(program.readyMs);
        state.counters[name + "_rss_MB"] = Median(program.rssKb) / 1024.0;
        if (&program != &programs[0]) {
            state.counters[name + "_shown_x"] = Median(program.shownMs) / bareShown;
            state.counters[name + "_rss_x"] = Median(program.rssKb) / bareRss;
        }
    }
}

}  // namespace

BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);

BENCHMARK_MAIN();
