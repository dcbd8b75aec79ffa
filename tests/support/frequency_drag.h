// A drag of the frequency slider as the player plays it, for the tests and benchmarks that judge
// what is heard at each moment: a tone at kDragToneHz in a looping 44.1 kHz sound, a frequency
// per 10 ms window, each window rendered as the device would render it, the window's level
// measured against the tone's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sound/decoding/sound_data.h"

namespace test_support {

inline constexpr int32_t kDragSoundRate = 44100;
inline constexpr double kDragToneHz = 20000.0;
inline constexpr double kDragAmplitude = 0.5;

struct DragWindow {
    double tone;              // at its lowest in the window, as a fraction of the device's rate
    double levelDb;           // the window's level against the tone's
    int64_t copySamples = 0;  // what the sound's copies held then (floats)
};

// The looping tone, seconds long.
std::shared_ptr<const sound::decoding::SoundData> DragSound(double seconds);

// The drag the tests and benchmarks play, one frequency per window: 0.1 s at 44100 Hz, up to
// 100000 Hz in 100 steps and back, 0.2 s at 44100 Hz again, then one fast change to 100000 Hz
// held 0.5 s.
std::vector<int> DragFrequencies();

// Through the mixer as the device layer drives it: the kernels and copies it asks for built (and
// those no longer read given back) on a thread of their own while it renders, each window in
// real time; then, stopped, quietSeconds more of rendering before the mixer goes.
std::vector<DragWindow> DragThroughMixer(std::shared_ptr<const sound::decoding::SoundData> sound,
                                         const std::vector<int>& frequencies, int deviceRate,
                                         double quietSeconds = 0.0);

// The window's level, left channel of interleaved frames, against the tone's.
double DragLevelDb(const float* interleaved, int frames);

}  // namespace test_support
