// Loading sounds through CreateSoundBufferFromFile, beside a bare libsndfile sf_readf_float of the
// same file into one std::vector sized from the frames the file declares, in the same run: a 60 s,
// 44.1 kHz stereo 16-bit WAV, and a FLAC of digital silence of 130 million frames (44.1 kHz
// stereo, 49 minutes; about 1 GB decoded), encoded once into the temporary folder.
//
// Besides the time, each reports the memory one load adds, in MB of 2^20 bytes (as /proc's kB are
// 2^10): decoded_MB, what the decoded samples take; peak_MB, the resident memory added at the
// load's peak (VmHWM, reset just before the load, less VmRSS before it); steady_MB, the resident
// memory added once loaded (VmRSS after less before); peak_ratio and steady_ratio, those two over
// decoded_MB. Each load starts from a trimmed heap and with the previous one's memory given back.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sound/decoding/sample_buffer.h"
#include "sound/device.h"
#include "sound/device_objects/direct_x.h"
#include "tests/support/resident_memory.h"
#include "tests/support/sdl_device_options.h"
#include "tests/support/sound_file_writer.h"

namespace {

using namespace sound;

struct BenchFile {
    std::string path;
    int64_t frames = 0;
    int channels = 2;
};

std::string TemporaryPath(const char* extension) {
    return (std::filesystem::temp_directory_path() /
            ("load_bench_" + std::to_string(::getpid()) + extension))
        .string();
}

const BenchFile& LongWav() {
    static const BenchFile file = [] {
        BenchFile f{TemporaryPath(".wav"), 60 * 44100};
        // Every second the same.
        test_support::WriteSoundFile(
            f.path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, static_cast<int>(f.frames),
            [](int i, int c) {
                return 0.5f * std::sin(static_cast<float>(2 * (i % 44100) + c) * 0.01f);
            });
        std::atexit([] { std::filesystem::remove(LongWav().path); });
        return f;
    }();
    return file;
}

const BenchFile& SilentFlac() {
    static const BenchFile file = [] {
        BenchFile f{TemporaryPath(".flac"), 130'000'000};
        SF_INFO info{0, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0, 0};
        SNDFILE* out = sf_open(f.path.c_str(), SFM_WRITE, &info);
        const std::vector<short> silence(2 * 65536, 0);
        for (int64_t written = 0; out != nullptr && written < f.frames;) {
            const sf_count_t n = std::min<int64_t>(65536, f.frames - written);
            if (sf_writef_short(out, silence.data(), n) != n)
                break;
            written += n;
        }
        sf_close(out);
        std::atexit([] { std::filesystem::remove(SilentFlac().path); });
        return f;
    }();
    return file;
}

// The resident memory one load adds, watched from just before it.
class ResidentWatch {
  public:
    // False when the peak cannot be reset.
    bool Start() {
        malloc_trim(0);  // what earlier loads freed to the heap is not counted as taken
        const bool reset = test_support::ResetPeakResident();
        before_ = test_support::ResidentKb();
        return reset;
    }
    long PeakKb() const { return test_support::PeakResidentKb() - before_; }
    long SteadyKb() const { return test_support::ResidentKb() - before_; }

  private:
    long before_ = 0;
};

// The largest figures over the iterations, reported as counters.
class MemoryFigures {
  public:
    explicit MemoryFigures(double decodedBytes) : decodedMb_(decodedBytes / (1 << 20)) {}
    void Note(const ResidentWatch& watch) {
        peakMb_ = std::max(peakMb_, static_cast<double>(watch.PeakKb()) / 1024);
        steadyMb_ = std::max(steadyMb_, static_cast<double>(watch.SteadyKb()) / 1024);
    }
    void Report(benchmark::State& state) const {
        state.counters["decoded_MB"] = decodedMb_;
        state.counters["peak_MB"] = peakMb_;
        state.counters["steady_MB"] = steadyMb_;
        state.counters["peak_ratio"] = peakMb_ / decodedMb_;
        state.counters["steady_ratio"] = steadyMb_ / decodedMb_;
    }

  private:
    double decodedMb_;
    double peakMb_ = 0;
    double steadyMb_ = 0;
};

void BM_BareSfReadfFloat(benchmark::State& state, const BenchFile& (*sound)()) {
    const BenchFile& file = sound();
    MemoryFigures figures(static_cast<double>(file.frames * file.channels) * sizeof(float));
    ResidentWatch watch;
    for (auto _ : state) {
        state.PauseTiming();
        if (!watch.Start()) {
            state.SkipWithError("the peak resident memory cannot be reset");
            break;
        }
        state.ResumeTiming();
        SF_INFO info{};
        SNDFILE* in = sf_open(file.path.c_str(), SFM_READ, &info);
        std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
        sf_readf_float(in, samples.data(), info.frames);
        sf_close(in);
        benchmark::DoNotOptimize(samples.data());
        state.PauseTiming();
        figures.Note(watch);
        state.ResumeTiming();
    }
    figures.Report(state);
}

void BM_CreateSoundBufferFromFile(benchmark::State& state, const BenchFile& (*sound)()) {
    const BenchFile& file = sound();
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto dx = device_objects::DirectXFactory({}, test_support::SdlDeviceOptions())();
    std::shared_ptr<DirectSound> ds;
    if (dx->DirectSoundCreate("", ds).Failed()) {
        state.SkipWithError("no audio device");
        return;
    }
    // Decoded sound is stereo floats, whatever the file's channels.
    MemoryFigures figures(static_cast<double>(file.frames * 2) * sizeof(float));
    ResidentWatch watch;
    const int64_t held = decoding::SoundMemoryHeld();
    for (auto _ : state) {
        state.PauseTiming();
        // A released buffer's sound is freed on the device's own thread, after the audio thread
        // has let it go.
        for (int i = 0; i < 5000 && decoding::SoundMemoryHeld() > held; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!watch.Start()) {
            state.SkipWithError("the peak resident memory cannot be reset");
            break;
        }
        state.ResumeTiming();
        BufferRef buffer;
        if (ds->CreateSoundBufferFromFile(file.path, {}, {}, buffer).Failed()) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.get());
        state.PauseTiming();
        figures.Note(watch);
        state.ResumeTiming();
    }
    figures.Report(state);
}

}  // namespace

BENCHMARK_CAPTURE(BM_BareSfReadfFloat, wav_60s, LongWav)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_CreateSoundBufferFromFile, wav_60s, LongWav)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_BareSfReadfFloat, flac_silence_49min, SilentFlac)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_CreateSoundBufferFromFile, flac_silence_49min, SilentFlac)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
