// Resampling quality, ours beside OpenAL Soft's best sinc (through its offline loopback device)
// and libsoxr's HQ, on the same tones in the same run: for steps from 0.1 to the largest the
// frequency control reaches, on 22050, 44100 and 48000 Hz devices. "L", the lower rate, is the
// lower of the device's rate and the frequency the sound plays at; tones are placed as fractions
// of it. Each row gives THD+N and the strongest single image or alias (dB against the tone):
// in band (tones to 0.45 L), at the top of the band (0.47, 0.48 and 0.485 L; 0.49 L apart, as a
// tone nearer 0.5 L has its image ever closer beside it), and for a sound played
// faster, the aliases of tones above 0.5 L (dB against the tone as it was recorded). The summary
// at the end gives each one's worst figures and its passband flatness beside the goal; at the top
// of the band against the tone as it comes out, or 60 dB below it as played where the filters cut
// the tone itself (ours from step 1 to 4/3). Then every moment of a drag (see Moments).
//
//   bench_quality            every device rate and step
//   bench_quality --quick    48 kHz only
//   bench_quality --moments  the drag alone
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "sound/decoding/sound_data.h"
#include "sound/mixing/mixer.h"
#include "tests/support/frequency_drag.h"
#include "tests/support/made_sound.h"
#include "tests/support/resident_memory.h"
#include "tests/support/tone_analysis.h"

namespace {

using namespace sound::mixing;
using namespace sound::decoding;
using tone_analysis::ToneFigures;

constexpr int32_t kSoundRate = 44100;
constexpr double kAmplitude = 0.5;
constexpr int kSettle = 4096;     // output frames left out at the start
constexpr int kAnalysed = 16384;  // output frames analysed
constexpr int kMaxFrequency = 100000;

// A tone of `hz` in a sound at kSoundRate, long enough for a play at `step` on the device.
std::vector<float> ToneSamples(double hz, double step) {
    const auto frames = static_cast<int64_t>((kSettle + kAnalysed + 2048) * step) + 1024;
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        samples[static_cast<size_t>(i)] = static_cast<float>(
            kAmplitude * std::sin(2.0 * std::numbers::pi *
                                  std::fmod(hz * static_cast<double>(i), kSoundRate) / kSoundRate));
    }
    return samples;
}

// Each resampler renders a mono tone, played at `frequency` on a device of `deviceRate`: the
// analysed frames of the left channel.
class Engine {
  public:
    virtual ~Engine() = default;
    virtual const char* Name() const = 0;
    virtual std::vector<float> Render(const std::vector<float>& tone, int frequency,
                                      int deviceRate) = 0;
};

class OurMixer : public Engine {
  public:
    const char* Name() const override { return "ours"; }
    std::vector<float> Render(const std::vector<float>& tone, int frequency,
                              int deviceRate) override {
        const auto sound =
            test_support::MakeSound(static_cast<int64_t>(tone.size()), kSoundRate, 1,
                                    [&](int64_t i, int) { return tone[static_cast<size_t>(i)]; });
        Mixer mixer(deviceRate);
        Voice voice(sound);
        mixer.Post({Command::SetFrequency, &voice, frequency, 0});
        mixer.Post({Command::Play, &voice, 0, 1});
        std::vector<float> out(2 * (kSettle + kAnalysed));
        for (int done = 0; done < kSettle + kAnalysed; done += 1024)
            mixer.Render(out.data() + 2 * done, std::min(1024, kSettle + kAnalysed - done));
        std::vector<float> left(kAnalysed);
        for (int i = 0; i < kAnalysed; ++i)
            left[static_cast<size_t>(i)] = out[static_cast<size_t>(2 * (kSettle + i))];
        mixer.Post({Command::Stop, &voice, 0, 0});
        mixer.Render(out.data(), 1024);
        return left;
    }
};

class OpenAlBestSinc : public Engine {
  public:
    ~OpenAlBestSinc() override { Close(); }
    const char* Name() const override { return name_.c_str(); }
    bool Open(int deviceRate) {
        Close();
        auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
            alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        render_ = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
            alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (!openLoopback || !render_)
            return false;
        device_ = openLoopback(nullptr);
        const ALCint attributes[] = {
            ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
            ALC_FLOAT_SOFT,           ALC_FREQUENCY,   deviceRate,
            ALC_OUTPUT_LIMITER_SOFT,  ALC_FALSE,       0};
        context_ = alcCreateContext(device_, attributes);
        alcMakeContextCurrent(context_);
        auto resamplerName =
            reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
        resampler_ = alGetInteger(AL_NUM_RESAMPLERS_SOFT) - 1;
        name_ = std::string("OpenAL ") + resamplerName(AL_RESAMPLER_NAME_SOFT, resampler_);
        return alGetError() == AL_NO_ERROR;
    }
    std::vector<float> Render(const std::vector<float>& tone, int frequency, int) override {
        // Stereo, straight to the output's channels: no panning law in the figures.
        std::vector<float> stereo(2 * tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            stereo[2 * i] = stereo[2 * i + 1] = tone[i];
        ALuint buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_STEREO_FLOAT32, stereo.data(),
                     static_cast<ALsizei>(stereo.size() * sizeof(float)), kSoundRate);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        alSourcei(source, AL_SOURCE_RESAMPLER_SOFT, resampler_);
        alSourcef(source, AL_PITCH, static_cast<float>(frequency) / kSoundRate);
        alSourcePlay(source);
        std::vector<float> out(2 * (kSettle + kAnalysed));
        render_(device_, out.data(), kSettle + kAnalysed);
        alSourceStop(source);
        alDeleteSources(1, &source);
        alDeleteBuffers(1, &buffer);
        std::vector<float> left(kAnalysed);
        for (int i = 0; i < kAnalysed; ++i)
            left[static_cast<size_t>(i)] = out[static_cast<size_t>(2 * (kSettle + i))];
        return left;
    }

    // The drag, window by window, the pitch set before each.
    std::vector<test_support::DragWindow> Drag(const sound::decoding::SoundData& sound,
                                               const std::vector<int>& frequencies,
                                               int deviceRate) {
        ALuint buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_STEREO_FLOAT32, sound.Frames(),
                     static_cast<ALsizei>(sound.frames * 2 * sizeof(float)), sound.sampleRate);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(source, AL_LOOPING, AL_TRUE);
        alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        alSourcei(source, AL_SOURCE_RESAMPLER_SOFT, resampler_);
        alSourcePlay(source);
        const int window = deviceRate / 100;
        std::vector<float> out(static_cast<size_t>(2 * window));
        std::vector<test_support::DragWindow> windows;
        int previous = frequencies.front();
        for (int frequency : frequencies) {
            alSourcef(source, AL_PITCH,
                      static_cast<float>(frequency) / static_cast<float>(sound.sampleRate));
            render_(device_, out.data(), window);
            const int lowest = std::min(previous, frequency);
            windows.push_back({test_support::kDragToneHz * lowest / sound.sampleRate / deviceRate,
                               test_support::DragLevelDb(out.data(), window)});
            previous = frequency;
        }
        alSourceStop(source);
        alDeleteSources(1, &source);
        alDeleteBuffers(1, &buffer);
        return windows;
    }

  private:
    void Close() {
        if (context_) {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(context_);
            alcCloseDevice(device_);
        }
        context_ = nullptr;
        device_ = nullptr;
    }
    LPALCRENDERSAMPLESSOFT render_ = nullptr;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    ALint resampler_ = 0;
    std::string name_ = "OpenAL";
};

// libsoxr at its HQ setting, converting from the played frequency to the device's rate.
class SoxrHq : public Engine {
  public:
    const char* Name() const override { return "libsoxr HQ"; }
    std::vector<float> Render(const std::vector<float>& tone, int frequency,
                              int deviceRate) override {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        std::vector<float> out(static_cast<size_t>(kSettle + kAnalysed));
        size_t done = 0;
        soxr_oneshot(frequency, deviceRate, 1, tone.data(), tone.size(), nullptr, out.data(),
                     out.size(), &done, &io, &quality, nullptr);
        out.resize(std::max(done, static_cast<size_t>(kSettle)));
        return {out.begin() + kSettle, out.end()};
    }
};

struct Worst {
    double inBandThdn = -400, inBandSpur = -400, topSpur = -400, edgeSpur = -400;
    double nearAlias = -400, alias = -400;
    double flatness = 0;
    void Keep(double& worst, double value) { worst = std::max(worst, value); }
};

struct Row {
    int deviceRate;
    double step;
    double tone;  // in L
};

// The worst window of a drag where the tone lies from 0.505 to 0.55 of the device's rate and
// from 0.55 up, over windows [from, to).
struct MomentWorst {
    double nearDb = -400, farDb = -400;
};
MomentWorst WorstOf(const std::vector<test_support::DragWindow>& windows, size_t from, size_t to) {
    MomentWorst worst;
    for (size_t w = from; w < std::min(to, windows.size()); ++w) {
        if (windows[w].tone >= 0.55)
            worst.farDb = std::max(worst.farDb, windows[w].levelDb);
        else if (windows[w].tone >= 0.505)
            worst.nearDb = std::max(worst.nearDb, windows[w].levelDb);
    }
    return worst;
}

// What is heard at each moment of a drag, the first time (nothing prepared), ours through the
// mixer's real deferred path in real time, OpenAL Soft's best sinc beside it; and the resident
// memory the drag of a 60 s sound adds.
void Moments(OpenAlBestSinc& openAl) {
    const std::vector<int> frequencies = test_support::DragFrequencies();
    // Windows: the drag up (10 to 110), back (110 to 210), the fast change (230 on).
    const struct {
        const char* name;
        size_t from, to;
    } phases[] = {{"drag up", 10, 110},
                  {"drag back", 110, 210},
                  {"fast change, first 100 ms", 230, 240},
                  {"fast change, after", 240, 280}};
    std::printf(
        "\nEvery moment of a drag (44100 to 100000 Hz in 100 steps 10 ms apart and back, "
        "then one fast change), a 20 kHz tone of a 60 s 44.1 kHz sound: the level of the "
        "worst 10 ms window while the tone lies above 0.55 of the device's rate / from "
        "0.505 to 0.55 (dB against the tone; goal -100 / -60)\n");
    for (int deviceRate : {48000, 22050}) {
        if (!openAl.Open(deviceRate))
            return;
        const long before = test_support::ResidentKb();
        auto sound = test_support::DragSound(60.0);
        const long withSound = test_support::ResidentKb();
        const auto ours = test_support::DragThroughMixer(sound, frequencies, deviceRate, 3.5);
        const long afterOurs = test_support::ResidentKb();
        const auto theirs = openAl.Drag(*sound, frequencies, deviceRate);
        const long afterTheirs = test_support::ResidentKb();
        for (const auto& phase : phases) {
            const MomentWorst a = WorstOf(ours, phase.from, phase.to);
            const MomentWorst b = WorstOf(theirs, phase.from, phase.to);
            auto db = [](double value) {
                return value < -399.0 ? std::string("   none") : std::to_string(value).substr(0, 7);
            };
            std::printf("%6d Hz device, %-26s ours %s / %s   %s %s / %s\n", deviceRate, phase.name,
                        db(a.farDb).c_str(), db(a.nearDb).c_str(), openAl.Name(),
                        db(b.farDb).c_str(), db(b.nearDb).c_str());
        }
        std::printf(
            "%6d Hz device, the sound's copies (MB) 0, 100, 200, 300, 400 and 490 ms after "
            "the fast change:",
            deviceRate);
        for (size_t w : {230, 240, 250, 260, 270, 279})
            std::printf(" %.1f", static_cast<double>(ours[w].copySamples) * 4.0 / 1048576.0);
        std::printf("\n");
        int64_t peakCopySamples = 0;
        for (const auto& window : ours)
            peakCopySamples = std::max(peakCopySamples, window.copySamples);
        std::printf(
            "%6d Hz device, resident memory: the sound %.1f MB; its copies at most %.1f MB "
            "during the drag, %.1f MB after 3.5 s of quiet; added by our drag and the "
            "quiet %.1f MB; added by OpenAL Soft's (its buffer and drag) %.1f MB\n",
            deviceRate, static_cast<double>(withSound - before) / 1024.0,
            static_cast<double>(peakCopySamples) * 4.0 / 1048576.0,
            static_cast<double>(sound->rateCopies.SamplesHeld()) * 4.0 / 1048576.0,
            static_cast<double>(afterOurs - withSound) / 1024.0,
            static_cast<double>(afterTheirs - afterOurs) / 1024.0);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    OurMixer ours;
    OpenAlBestSinc openAl;
    if (argc > 1 && std::strcmp(argv[1], "--moments") == 0) {
        Moments(openAl);
        return 0;
    }
    SoxrHq soxr;
    Engine* engines[] = {&ours, &openAl, &soxr};
    Worst worst[3];
    const double steps[] = {0.1,  0.17, 0.3, 0.46, 0.505, 0.75, 0.9,
                            1.02, 1.1,  1.5, 2.08, 3.0,   4.54};
    const double inBand[] = {0.1, 0.3, 0.4, 0.45};
    const double top[] = {0.47, 0.48, 0.485, 0.49};
    const double above[] = {0.52, 0.56, 0.7, 0.9};
    std::printf(
        "THD+N / strongest image or alias, dB against the tone (for tones above 0.5 L: "
        "level and strongest alias against the tone as recorded)\n");
    std::printf("Each: THD+N, strongest image or alias @ its Hz, gain against the 0.1 L tone's\n");
    std::printf("%6s %6s %6s %9s | %-27s | %-27s | %-27s\n", "device", "step", "freq", "tone/L",
                engines[0]->Name(), "OpenAL best sinc", engines[2]->Name());
    for (int deviceRate : {22050, 44100, 48000}) {
        if (quick && deviceRate != 48000)
            continue;
        if (!openAl.Open(deviceRate)) {
            std::fprintf(stderr, "OpenAL Soft's loopback device did not open\n");
            return 1;
        }
        for (double wantedStep : steps) {
            // The largest step is the largest frequency's (4.535 on a 22050 Hz device).
            const int frequency =
                std::min(kMaxFrequency, static_cast<int>(std::lround(wantedStep * deviceRate)));
            if (frequency == kMaxFrequency && wantedStep != steps[std::size(steps) - 1])
                continue;
            const double step = static_cast<double>(frequency) / deviceRate;
            const double lower = std::min<double>(deviceRate, frequency);
            double reference[3] = {0, 0, 0};
            std::vector<double> tones(std::begin(inBand), std::end(inBand));
            tones.insert(tones.end(), std::begin(top), std::end(top));
            if (step > 1.0)
                tones.insert(tones.end(), std::begin(above), std::end(above));
            for (double x : tones) {
                // The tone's frequency in the recording: x L once played at `frequency`.
                const double hz = x * lower * kSoundRate / frequency;
                if (hz >= 0.5 * kSoundRate)
                    continue;
                const std::vector<float> tone = ToneSamples(hz, step);
                std::printf("%6d %6.3f %6d %9.3f |", deviceRate, step, frequency, x);
                for (int e = 0; e < 3; ++e) {
                    const std::vector<float> out = engines[e]->Render(tone, frequency, deviceRate);
                    ToneFigures f;
                    if (x < 0.5) {
                        // Our pitch is exact; OpenAL Soft's is not (its tone is fitted where it
                        // lies).
                        f = tone_analysis::AnalyseTone(out, deviceRate, x * lower, kAmplitude,
                                                       e == 1);
                        if (x == inBand[0])
                            reference[e] = f.gainDb;
                        if (x <= 0.45) {
                            worst[e].Keep(worst[e].inBandThdn, f.thdnDb);
                            worst[e].Keep(worst[e].inBandSpur, f.spurDb);
                            worst[e].Keep(worst[e].flatness, std::abs(f.gainDb - reference[e]));
                        } else {
                            // Against the tone as it comes out, or 60 dB below it as played
                            // where the filters cut it.
                            worst[e].Keep(x <= 0.485 ? worst[e].topSpur : worst[e].edgeSpur,
                                          f.spurDb + f.gainDb - std::max(f.gainDb, -60.0));
                        }
                    } else {
                        f = tone_analysis::AnalyseResidue(out, deviceRate, kAmplitude);
                        f.thdnDb -= reference[e];
                        f.spurDb -= reference[e];
                        // From 0.5 to 0.55 L they fold into the top of the band, above into it.
                        worst[e].Keep(x < 0.55 ? worst[e].nearAlias : worst[e].alias, f.spurDb);
                    }
                    std::printf(" %6.1f %6.1f @%5.0f %6.2f |", f.thdnDb, f.spurDb, f.spurHz,
                                x < 0.5 ? f.gainDb - reference[e] : 0.0);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    }
    Moments(openAl);
    std::printf(
        "\nworst of all rows (dB)      in-band    in-band   top-band   at 0.49   aliases of"
        "   aliases of   passband\n");
    std::printf(
        "(tones as fractions of L)   THD+N      image or   image or   image or  0.5-0.55  "
        "   0.55 and     flatness\n");
    std::printf(
        "                            to 0.45    alias      alias to   alias     (into top)"
        "   up (in band)\n");
    std::printf("                                                  0.485\n");
    std::printf("%-26s %8.1f %10.1f %10.1f %9.1f %10.1f %12.1f %10.3f\n", "goal", -110.0, -100.0,
                -60.0, -60.0, -60.0, -100.0, 0.1);
    for (int e = 0; e < 3; ++e) {
        std::printf("%-26s %8.1f %10.1f %10.1f %9.1f %10.1f %12.1f %10.3f\n", engines[e]->Name(),
                    worst[e].inBandThdn, worst[e].inBandSpur, worst[e].topSpur, worst[e].edgeSpur,
                    worst[e].nearAlias, worst[e].alias, worst[e].flatness);
    }
    return 0;
}
