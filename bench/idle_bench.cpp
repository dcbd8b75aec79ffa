// The idle player beside a bare Qt window, in the same run: CPU share and wakeups (context
// switches of all threads) per second, measured from 2 s after the last sound stopped (see
// idle_probe.cpp), beside the limits we hold the player to and beside a bare window that keeps
// SDL2's output open (what the player would cost if it never closed its output). Run through
// bench/idle_bench.sh, which gives the programs a private PulseAudio server; windows are
// offscreen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_process.h"

namespace {

struct IdleFigures {
    double cpuPercent = -1;  // negative when the probe failed
    double wakeupsPerSecond = 0;
};

IdleFigures RunProbe(const char* which) {
    const bench_support::ProbeOutput output = bench_support::RunProbe(which, {});
    IdleFigures figures;
    if (std::sscanf(output.printed.c_str(), "cpu_percent: %lf wakeups_per_s: %lf",
                    &figures.cpuPercent, &figures.wakeupsPerSecond) != 2 ||
        !output.succeeded) {
        return {};
    }
    return figures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Each iteration runs every program once, in turn, so that the machine's drift falls on all
// alike; the figures are medians per program.
void BM_Idle(benchmark::State& state) {
    if (std::getenv("PULSE_SERVER") == nullptr) {
        state.SkipWithError("no PULSE_SERVER: run bench/idle_bench.sh");
        return;
    }
    struct Program {
        const char* probe;
        const char* name;
        std::vector<double> cpu, wakeups;
    };
    Program programs[] = {{"idle_probe_bare", "bare", {}, {}},
                          {"idle_probe_player", "player", {}, {}},
                          {"idle_probe_bare_audio", "bare_open_output", {}, {}}};
    for (auto _ : state) {
        for (Program& program : programs) {
            const IdleFigures figures = RunProbe(program.probe);
            if (figures.cpuPercent < 0) {
                state.SkipWithError((std::string(program.probe) + " failed").c_str());
                return;
            }
            program.cpu.push_back(figures.cpuPercent);
            program.wakeups.push_back(figures.wakeupsPerSecond);
        }
    }
    for (Program& program : programs) {
        state.counters[std::string(program.name) + "_cpu_percent"] = Median(program.cpu);
        state.counters[std::string(program.name) + "_wakeups_per_s"] = Median(program.wakeups);
    }
    state.counters["limit_cpu_percent"] = 0.05;
    state.counters["limit_wakeups_per_s"] = 5;
}

}  // namespace

BENCHMARK(BM_Idle)->Unit(benchmark::kSecond)->Iterations(3);

BENCHMARK_MAIN();
