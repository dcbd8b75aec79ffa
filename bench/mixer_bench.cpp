// Mixer cost per output frame per voice, ours beside OpenAL Soft rendering the same scene offline
// through its loopback device, in the same run. The scene: N looping stereo voices of Tada.wav
// (22050 Hz) played at 24255 Hz on a 48 kHz device, each with its own volume and pan.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sound/decoding/sound_data.h"
#include "sound/decoding/sound_loader.h"
#include "sound/device_objects/direct_x.h"
#include "sound/mixing/mixer.h"
#include "sound/sound_bank.h"
#include "tests/support/made_sound.h"
#include "tests/support/manual_output.h"

namespace {

using namespace sound;
using namespace sound::device_objects;
using namespace sound::mixing;
using namespace sound::resampling;
using namespace sound::decoding;

constexpr int kDeviceRate = 48000;
constexpr int kBlock = 1024;
constexpr int kPlayRate = 24255;

const std::shared_ptr<const SoundData>& Tada() {
    static const std::shared_ptr<const SoundData> sound =
        LoadSoundFile(RunningProgramFolder() + "/data/Tada.wav").sound;
    return sound;
}

void ReportPerVoiceFrame(benchmark::State& state, int voices) {
    state.counters["per_frame_voice"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * voices,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: voices, the frequency they play at, the device's rate (step = frequency / rate).
int PlayRate(const benchmark::State& state) {
    return static_cast<int>(state.range(1));
}
int DeviceRate(const benchmark::State& state) {
    return static_cast<int>(state.range(2));
}

// Tada, decoded anew: the copies one case makes (its steady state) are not there for the next.
std::shared_ptr<const SoundData> FreshTada() {
    const SoundData& tada = *Tada();
    return test_support::MakeSound(tada.frames, tada.sampleRate, 2,
                                   [&](int64_t i, int channel) { return tada.Sample(i, channel); });
}

void OurMixer(benchmark::State& state, Interpolation interpolation, bool copies = true) {
    const int voices = static_cast<int>(state.range(0));
    Mixer mixer(DeviceRate(state), interpolation);
    mixer.UseRateCopies(copies);
    const std::shared_ptr<const SoundData> sound = FreshTada();
    std::vector<std::unique_ptr<Voice>> pool;
    for (int i = 0; i < voices; ++i) {
        pool.push_back(std::make_unique<Voice>(sound));
        Voice* v = pool.back().get();
        mixer.Post({Command::SetFrequency, v, PlayRate(state), 0});
        mixer.Post({Command::SetVolume, v, -600 - 10 * i, 0});
        mixer.Post({Command::SetPan, v, (i % 21 - 10) * 900, 0});
        mixer.Post({Command::SetPosition, v, (i * 997) % 20000, 0});
        mixer.Post({Command::Play, v, DSBPLAY_LOOPING, 1});
    }
    std::vector<float> out(2 * kBlock);
    mixer.Render(out.data(), kBlock);
    for (auto _ : state) {
        mixer.Render(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    ReportPerVoiceFrame(state, voices);
    state.counters["step"] = static_cast<double>(PlayRate(state)) / DeviceRate(state);
}

void BM_OurCubic(benchmark::State& state) {
    OurMixer(state, Interpolation::Cubic);
}
void BM_OurBandLimited(benchmark::State& state) {
    OurMixer(state, Interpolation::BandLimited);
}
// Above step 2 without the lower-rate copies: the sound itself, through its step's table.
void BM_OurBandLimitedWithoutCopies(benchmark::State& state) {
    OurMixer(state, Interpolation::BandLimited, false);
}

// OpenAL Soft with a named resampler ("Cubic", or the last, best one when name is empty).
void OpenAlMixer(benchmark::State& state, const std::string& wanted) {
    const int voices = static_cast<int>(state.range(0));
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!openLoopback || !renderSamples) {
        state.SkipWithError("no ALC_SOFT_loopback");
        return;
    }
    ALCdevice* device = openLoopback(nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY,
                                 DeviceRate(state),
                                 ALC_MONO_SOURCES,
                                 0,
                                 ALC_STEREO_SOURCES,
                                 512,
                                 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    auto resamplerName = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
    const ALint resamplers = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    ALint chosen = resamplers - 1;
    for (ALint i = 0; i < resamplers && !wanted.empty(); ++i) {
        if (wanted == resamplerName(AL_RESAMPLER_NAME_SOFT, i))
            chosen = i;
    }
    state.SetLabel(resamplerName(AL_RESAMPLER_NAME_SOFT, chosen));

    const SoundData& tada = *Tada();
    std::vector<short> pcm(static_cast<size_t>(2 * tada.frames));
    for (int64_t i = 0; i < tada.frames; ++i) {
        pcm[static_cast<size_t>(2 * i)] = static_cast<short>(tada.Sample(i, 0) * 32767.0f);
        pcm[static_cast<size_t>(2 * i + 1)] = static_cast<short>(tada.Sample(i, 1) * 32767.0f);
    }
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_STEREO16, pcm.data(), static_cast<ALsizei>(pcm.size() * 2),
                 22050);
    std::vector<ALuint> sources(static_cast<size_t>(voices));
    alGenSources(voices, sources.data());
    for (int i = 0; i < voices; ++i) {
        const ALuint s = sources[static_cast<size_t>(i)];
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, chosen);
        alSourcef(s, AL_PITCH, static_cast<float>(PlayRate(state)) / 22050.0f);
        alSourcef(s, AL_GAIN, std::pow(10.0f, (-600.0f - 10.0f * static_cast<float>(i)) / 2000.0f));
        alSource3f(s, AL_POSITION, static_cast<float>(i % 21 - 10) / 10.0f, 0.0f, -1.0f);
        alSourcei(s, AL_SAMPLE_OFFSET, (i * 997) % 20000);
        alSourcePlay(s);
    }
    if (alGetError() != AL_NO_ERROR)
        state.SkipWithError("OpenAL refused the scene");
    std::vector<float> out(2 * kBlock);
    renderSamples(device, out.data(), kBlock);
    for (auto _ : state) {
        renderSamples(device, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    ReportPerVoiceFrame(state, voices);
    state.counters["step"] = static_cast<double>(PlayRate(state)) / DeviceRate(state);
    alDeleteSources(voices, sources.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

void BM_OpenAlCubic(benchmark::State& state) {
    OpenAlMixer(state, "Cubic");
}
void BM_OpenAlBestSinc(benchmark::State& state) {
    OpenAlMixer(state, "");
}

// From a Play posted between two periods to its first non-silent frame: the command waits for
// the next period at most, then sounds within its first frame.
void BM_PlayLatencyFrames(benchmark::State& state) {
    Mixer mixer(kDeviceRate);
    Voice voice(Tada());
    std::vector<float> out(2 * kBlock);
    int64_t worst = 0;
    mixer.Post({Command::SetPosition, &voice, 3000, 0});  // inside the sound, not its silent start
    for (auto _ : state) {
        mixer.Post({Command::Play, &voice, 0, 1});
        mixer.Render(out.data(), kBlock);
        int64_t first = kBlock;
        for (int i = 0; i < kBlock; ++i) {
            if (out[static_cast<size_t>(2 * i)] != 0.0f ||
                out[static_cast<size_t>(2 * i + 1)] != 0.0f) {
                first = i;
                break;
            }
        }
        worst = std::max(worst, first);
        mixer.Post({Command::Stop, &voice, 0, 0});
        mixer.Post({Command::SetPosition, &voice, 3000, 0});
        mixer.Render(out.data(), kBlock);
    }
    // Worst case in periods: the wait for the next period (1) plus the frames into it.
    state.counters["worst_latency_periods"] = 1.0 + static_cast<double>(worst) / kBlock;
}

}  // namespace

// What the window's thread spends in the first SetFrequency(100000) of a sound on a fresh 48 kHz
// device (the call asks for the kernels of steps up to 2.08), beside what designing those kernels
// costs: the design runs on the device's service thread, not in the call.
void BM_FirstFastSetFrequencyOnTheWindowThread(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto output = std::make_shared<test_support::ManualOutput>(kDeviceRate);
        sound::device_objects::DeviceOptions options;
        options.makeOutput = [output] { return output; };
        std::shared_ptr<sound::DirectSound> ds;
        sound::device_objects::DirectXFactory({}, options)()->DirectSoundCreate("", ds);
        sound::DSBUFFERDESC description;
        description.Flags = sound::DSBCAPS_CTRLFREQUENCY;
        sound::BufferRef buffer;
        ds->CreateSoundBufferFromFile(sound::RunningProgramFolder() + "/data/Tada.wav", description,
                                      {}, buffer);
        state.ResumeTiming();
        benchmark::DoNotOptimize(buffer->SetFrequency(100000));
        state.PauseTiming();
        buffer.reset();
        ds.reset();
        state.ResumeTiming();
    }
}
// The longest band (160 taps, step 4/3), as the builder thread designs it when a copy asks for it.
void BM_KernelDesignOfTheLongestBand(benchmark::State& state) {
    for (auto _ : state) {
        KernelTables bank(100000.0 / kDeviceRate);
        bank.Prepare(4, 3);
        benchmark::ClobberMemory();
        state.PauseTiming();
        state.counters["table_bytes"] = static_cast<double>(bank.HeldBytes());
        state.ResumeTiming();
    }
}
// Every band and every filtered copy's kernel asked for at once: what the bank holds, held to its
// budget.
void BM_KernelTablesOfEveryBand(benchmark::State& state) {
    for (auto _ : state) {
        KernelTables bank(100000.0 / 22050);
        for (int frequency = 22050; frequency <= 29400; frequency += 50)
            bank.Prepare(frequency, 22050);
        for (int copy = RateCopies::kFirstFiltered; copy < RateCopies::kCount; ++copy)
            bank.PrepareForCopy(copy);
        benchmark::ClobberMemory();
        state.PauseTiming();
        state.counters["table_bytes"] = static_cast<double>(bank.HeldBytes());
        state.counters["budget_bytes"] = static_cast<double>(KernelTables::kTableBudgetBytes);
        state.ResumeTiming();
    }
}
// A step's own table of the stretched kernel (the sound itself where no copy serves the step), as
// the builder thread makes it: at step 4.54 (22050 Hz device), the longest, and at 1.39.
void BM_StepTableDesign(benchmark::State& state) {
    const int frequency = PlayRate(state);
    const int deviceRate = DeviceRate(state);
    for (auto _ : state) {
        KernelTables bank(100000.0 / deviceRate, deviceRate);
        bank.PrepareExactStep(frequency);
        benchmark::DoNotOptimize(bank.ForExactStep(frequency, 0));
        state.PauseTiming();
        state.counters["table_bytes"] = static_cast<double>(bank.HeldBytes());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StepTableDesign)
    ->Args({0, 100000, 22050})
    ->Args({0, 66636, 48000})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);
BENCHMARK(BM_FirstFastSetFrequencyOnTheWindowThread)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_KernelDesignOfTheLongestBand)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_KernelTablesOfEveryBand)->Unit(benchmark::kMicrosecond)->Iterations(5);

// 1 to 256 voices at step 0.505; then 16 and 64 voices over a sweep of 30 steps from 0.1 to
// 4.535 (even ratios apart), on a 48 kHz device up to step 2.08 and a 22050 Hz one above, where
// the frequency control reaches that far.
void MixerCases(benchmark::internal::Benchmark* b) {
    for (int voices : {1, 16, 64, 256})
        b->Args({voices, kPlayRate, kDeviceRate});
    constexpr int kSteps = 30;
    for (int voices : {16, 64}) {
        for (int k = 0; k < kSteps; ++k) {
            const double step = 0.1 * std::pow(4.535 / 0.1, k / (kSteps - 1.0));
            const int deviceRate = step * kDeviceRate <= 100000 ? kDeviceRate : 22050;
            b->Args({voices, std::min(100000, static_cast<int>(std::lround(step * deviceRate))),
                     deviceRate});
        }
    }
}
BENCHMARK(BM_OurCubic)->Apply(MixerCases);
BENCHMARK(BM_OpenAlCubic)->Apply(MixerCases);
BENCHMARK(BM_OurBandLimited)->Apply(MixerCases);
BENCHMARK(BM_OpenAlBestSinc)->Apply(MixerCases);
BENCHMARK(BM_OurBandLimitedWithoutCopies)
    ->Args({16, 100000, kDeviceRate})
    ->Args({16, 100000, 22050});
BENCHMARK(BM_PlayLatencyFrames);

BENCHMARK_MAIN();
