// Interpolation kernels for playing a sound at any rate from 100 to 100000 Hz on a device of any
// rate.
//
// The band-limited kernels are Kaiser-windowed sincs, tabulated at kPhases sub-sample phases with
// linear interpolation between phases. Each keeps tones up to 0.4 of the lower of the two rates
// clean to better than 90 dB and pushes what would alias into that band (or image out of it)
// down by more than 90 dB. When the sound's rate is above the device's the cutoff falls with the
// step, so there is one kernel per band of steps.
//
// Built on the window's thread (they allocate); read by the audio thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sound::mixer {

enum class Interpolation { Cubic, BandLimited };

struct SincKernel {
    int taps = 0;     // a multiple of 4
    int leading = 0;  // taps before the current sample: the first tap reads sample pos - leading
    std::vector<float> coefficients;  // (kPhases + 1) rows of taps
    std::vector<float> deltas;        // kPhases rows: next phase minus this one
};

class SincKernelBank {
  public:
    static constexpr int kPhases = 256;
    static constexpr int kMaxTaps = 128;

    // Kernels for every step (sound rate / device rate) up to maxStep.
    explicit SincKernelBank(double maxStep);

    // The kernel for a step; steps above the largest band use the last kernel.
    const SincKernel& ForStep(int64_t soundRate, int64_t deviceRate) const noexcept;

  private:
    struct Band {
        double maxStep;
        SincKernel kernel;
    };
    std::vector<Band> bands_;
};

}  // namespace sound::mixer
