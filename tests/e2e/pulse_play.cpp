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

#include "sound/device_objects/direct_x.h"
#include "tests/support/sdl_device_options.h"
#include "tests/support/sound_file_writer.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <wav> <seconds> <period frames>\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const double seconds = std::atof(argv[2]);
    sound::output::SdlOutputOptions sdl;
    if (const int period = std::atoi(argv[3]); period > 0)
        sdl.periodFrames = period;

    // 44 whole cycles of 1 kHz at 44.1 kHz loop seamlessly.
    if (!test_support::WriteSoundFile(
            path, {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2}, 44100, [](int i, int) {
                return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                          static_cast<double>(i) / 44100.0));
            }))
        return 1;

    auto dx = sound::device_objects::DirectXFactory({}, test_support::SdlDeviceOptions(sdl))();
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
