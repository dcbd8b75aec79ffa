#include "tests/support/frequency_drag.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "sound/device.h"
#include "sound/mixing/mixer.h"
#include "tests/support/made_sound.h"

namespace test_support {

using namespace sound::mixing;
using namespace sound::decoding;

std::shared_ptr<const SoundData> DragSound(double seconds) {
    return MakeSound(
        static_cast<int64_t>(seconds * kDragSoundRate), kDragSoundRate, 1, [](int64_t i, int) {
            return static_cast<float>(
                kDragAmplitude *
                std::sin(2.0 * std::numbers::pi *
                         std::fmod(kDragToneHz * static_cast<double>(i), kDragSoundRate) /
                         kDragSoundRate));
        });
}

std::vector<int> DragFrequencies() {
    std::vector<int> frequencies(10, 44100);
    for (int k = 1; k <= 100; ++k)
        frequencies.push_back(44100 + (100000 - 44100) * k / 100);
    for (int k = 99; k >= 0; --k)
        frequencies.push_back(44100 + (100000 - 44100) * k / 100);
    frequencies.insert(frequencies.end(), 20, 44100);
    frequencies.insert(frequencies.end(), 50, 100000);
    return frequencies;
}

double DragLevelDb(const float* interleaved, int frames) {
    double sum = 0.0;
    for (int i = 0; i < frames; ++i)
        sum += static_cast<double>(interleaved[2 * i]) * interleaved[2 * i];
    const double rms = std::sqrt(sum / frames);
    return 20.0 * std::log10(rms / (kDragAmplitude / std::sqrt(2.0)) + 1e-20);
}

std::vector<DragWindow> DragThroughMixer(std::shared_ptr<const SoundData> sound,
                                         const std::vector<int>& frequencies, int deviceRate,
                                         double quietSeconds) {
    Mixer mixer(deviceRate);
    mixer.DeferBuilding();
    std::atomic<bool> done{false};
    std::thread builder([&] {
        while (!done.load()) {
            mixer.ReleaseUnreadCopies();
            if (mixer.KernelsOrCopiesWanted())
                mixer.BuildKernelsAndCopies();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<DragWindow> windows;
    {
        Voice voice(std::move(sound));
        mixer.Post({Command::Play, &voice, sound::DSBPLAY_LOOPING, 1});
        const int window = deviceRate / 100;
        std::vector<float> out(static_cast<size_t>(2 * window));
        auto next = std::chrono::steady_clock::now();
        for (int frequency : frequencies) {
            if (frequency != voice.postedFrequency)
                mixer.Post({Command::SetFrequency, &voice, frequency, 0});
            const int32_t before = voice.main.frequency;
            mixer.Render(out.data(), window);
            const int32_t lowest = std::min(before, voice.main.frequency);
            windows.push_back({kDragToneHz * lowest / kDragSoundRate / deviceRate,
                               DragLevelDb(out.data(), window),
                               voice.sound->rateCopies.SamplesHeld()});
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        mixer.Post({Command::Stop, &voice, 0, 0});
        for (double quiet = 0.0; quiet <= quietSeconds; quiet += 0.01) {
            mixer.Render(out.data(), window);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
    done.store(true);
    builder.join();
    return windows;
}

}  // namespace test_support
