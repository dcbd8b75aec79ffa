// The kernels that play a sound itself at any step, each meant for that step alone, ready from
// the program's start: no step ever waits for a design, and what plays while a copy is being made
// (or for a sound that gets none) keeps the band as clean as the steady scheme does.
// - Steps to 1 (the band is the sound's own): one polyphase table (SincKernel) whose cutoff does
//   not move with the step: tones to 0.485 of the sound's rate flat, everything from 0.51 up
//   (the images of those tones) 110 dB down.
// - Faster: the kernel scales with the step. A prototype designed in device samples (tones to
//   0.45 of the device's rate flat, from 0.5 of it up 100 dB down) is stretched by the step:
//   tap n of a frame at play point t weighs prototype((n - t) / step) / step, looked up in a
//   finely sampled table with linear interpolation, and the taps of each frame are normalised to
//   sum to one. 120 taps per unit of step, computed as each frame plays until KernelTables has
//   tabulated them for the step (KernelTables::ForExactStep).
// Built once, on first use from the control side (Shared), and never freed; read by audio threads.
#pragma once

#include <vector>

#include "sound/resampling/sinc_kernel.h"

namespace sound::resampling {

struct StretchedKernel {
    // Prototype values at 1 / kOversampling device samples apart, from -reach to +reach, with
    // zeros beyond halfLength; index centre is 0.
    static constexpr int kOversampling = 1024;
    double halfLength = 0.0;  // in device samples
    int reach = 0;            // device samples on each side held in the table
    int centre = 0;
    std::vector<float> table;
    // The taps a frame reads at this step: 2 x ceil(halfLength x step), at most kMaxTaps (above
    // that step the kernel keeps kMaxTaps and its transition widens).
    static constexpr int kMaxTaps = 1024;
};

class ExactKernels {
  public:
    // The one set, built at the first call (tens of milliseconds); call it on the control side
    // before any audio thread can need it.
    static const ExactKernels& Shared();

    const SincKernel& Slower() const noexcept { return slower_; }
    const StretchedKernel& Faster() const noexcept { return faster_; }

    // Taps of the slower kernel.
    static constexpr int kSlowerTaps = 288;

  private:
    ExactKernels();
    SincKernel slower_;
    StretchedKernel faster_;
};

}  // namespace sound::resampling
