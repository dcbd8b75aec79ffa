// What a sound played at another step than 1 costs the builder thread: making its copies at 3/4,
// 1/2 and 1/4 of its rate (libsoxr HQ) and its filtered copies for the first and the last
// band of steps above 1 (the longest and the shortest filter), beside the plain load of the same
// sound in the same run: a 10 s, 44.1 kHz stereo 16-bit WAV, written once into the temporary
// folder. Each copy reports its memory against the sound's (memory_ratio).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sound/decoding/sound_data.h"
#include "sound/decoding/sound_loader.h"
#include "sound/resampling/rate_copy.h"
#include "tests/support/sound_file_writer.h"

namespace {

using namespace sound::resampling;
using namespace sound::decoding;

const std::string& TenSecondWav() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("rate_copy_bench_" + std::to_string(::getpid()) + ".wav"))
                                  .string();
        test_support::WriteSoundFile(
            p, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 10 * 44100,
            [](int i, int c) { return 0.5f * std::sin(static_cast<float>(2 * i + c) * 0.01f); });
        std::atexit([] { std::filesystem::remove(TenSecondWav()); });
        return p;
    }();
    return path;
}

void BM_LoadTenSecondSound(benchmark::State& state) {
    for (auto _ : state) {
        LoadResult loaded = LoadSoundFile(TenSecondWav());
        if (loaded.sound == nullptr)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded.sound.get());
    }
}
BENCHMARK(BM_LoadTenSecondSound)->Unit(benchmark::kMillisecond);

// range(0): the copy's index in RateCopies; range(1): 1 for the copy of a looping play.
void BM_CopyOfTenSecondSound(benchmark::State& state) {
    const LoadResult loaded = LoadSoundFile(TenSecondWav());
    if (loaded.sound == nullptr) {
        state.SkipWithError("load failed");
        return;
    }
    double bytes = 0.0;
    for (auto _ : state) {
        auto copy = MakeCopy(*loaded.sound, static_cast<int>(state.range(0)), state.range(1) != 0);
        bytes = static_cast<double>(copy->samples.size());
        benchmark::DoNotOptimize(copy.get());
    }
    state.counters["memory_ratio"] = bytes / static_cast<double>(loaded.sound->samples.size());
}
BENCHMARK(BM_CopyOfTenSecondSound)
    ->ArgsProduct({{RateCopies::kThreeQuarters, RateCopies::kHalf, RateCopies::kQuarter,
                    RateCopies::kFirstFiltered, RateCopies::kCount - 1},
                   {0, 1}})
    ->ArgNames({"copy", "looping"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
