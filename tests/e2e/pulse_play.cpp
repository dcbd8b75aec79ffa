// Writes a 1 kHz tone at -6 dBFS to a WAV file, then plays it looping for the given seconds
// through our sound layer on the default output, with the given SDL period.
// Usage: pulse_play <wav to write> <seconds> <period frames, 0 for the default>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

#include "sound/mixer/mixer_device.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <wav> <seconds> <period frames>\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const double seconds = std::atof(argv[2]);
    sound::mixer::OutputOptions options;
    if (const int period = std::atoi(argv[3]); period > 0)
        options.periodFrames = period;

    // 44 whole cycles of 1 kHz at 44.1 kHz loop seamlessly.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<float> tone(2 * 44100);
    for (size_t i = 0; i < tone.size() / 2; ++i) {
        tone[2 * i] = tone[2 * i + 1] =
            0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                               static_cast<double>(i) / 44100.0));
    }
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr)
        return 1;
    sf_writef_float(file, tone.data(), 44100);
    sf_close(file);

    auto dx = sound::mixer::MixerDirectXFactory({}, options)();
    std::shared_ptr<sound::DirectSound> ds;
    if (auto r = dx->DirectSoundCreate("", ds); r.Failed()) {
        std::fprintf(stderr, "no device: %s\n", r.Detail.c_str());
        return 1;
    }
    sound::BufferRef buffer;
    if (auto r = ds->CreateSoundBufferFromFile(path, {}, {}, buffer); r.Failed()) {
        std::fprintf(stderr, "load failed: %s\n", r.Detail.c_str());
        return 1;
    }
    buffer->Play(sound::DSBPLAY_LOOPING);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    buffer->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
