// Loading a 60 s, 44.1 kHz stereo 16-bit WAV through CreateSoundBufferFromFile, beside a bare
// libsndfile sf_readf_float of the same file into one buffer, in the same run.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sound/device.h"
#include "sound/mixer/mixer_device.h"
#include "tests/support/sound_file_writer.h"

namespace {

using namespace sound;

const std::string& LongWav() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("load_bench_" + std::to_string(::getpid()) + ".wav"))
                                  .string();
        // Every second the same.
        test_support::WriteSoundFile(
            p, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 60 * 44100, [](int i, int c) {
                return 0.5f * std::sin(static_cast<float>(2 * (i % 44100) + c) * 0.01f);
            });
        std::atexit([] { std::filesystem::remove(LongWav()); });
        return p;
    }();
    return path;
}

void BM_BareSfReadfFloat(benchmark::State& state) {
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(LongWav().c_str(), SFM_READ, &info);
        std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        benchmark::DoNotOptimize(samples.data());
    }
}

void BM_CreateSoundBufferFromFile(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto dx = mixer::MixerDirectXFactory()();
    std::shared_ptr<DirectSound> ds;
    if (dx->DirectSoundCreate("", ds).Failed()) {
        state.SkipWithError("no audio device");
        return;
    }
    for (auto _ : state) {
        BufferRef buffer;
        if (ds->CreateSoundBufferFromFile(LongWav(), {}, {}, buffer).Failed()) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.get());
    }
}

}  // namespace

BENCHMARK(BM_BareSfReadfFloat)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CreateSoundBufferFromFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
