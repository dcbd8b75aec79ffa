#include "sound/resampling/exact_kernel.h"

#include <cmath>

namespace sound::resampling {

namespace {

// Steps to 1: a cutoff at 0.4975 of the sound's rate, 110 dB (beta 11.16) over a transition from
// 0.485 to 0.51: 288 taps. A tone at 0.49 is let down a few dB; its image, at 0.51, lies 110 dB
// below full scale.
constexpr double kSlowerCutoff = 0.4975;
constexpr double kSlowerBeta = 11.16;
constexpr int kSlowerPhases = 512;
static_assert(ExactKernels::kSlowerTaps % 8 == 0);
// Faster: in device samples, 60 on each side (120 taps per unit of step), beta 10.25 (about
// 100 dB) and a cutoff at 0.471, the transition from 0.444 to 0.498 of the device's rate: tones
// to 0.45 flat within 0.01 dB, what lies from 0.5 up, which would fold into the band, 100 dB down.
constexpr double kFasterHalfLength = 60.0;
constexpr double kFasterBeta = 10.25;
constexpr double kFasterCutoff = 0.471;

StretchedKernel DesignStretched() {
    StretchedKernel kernel;
    constexpr int kOversampling = StretchedKernel::kOversampling;
    kernel.halfLength = kFasterHalfLength;
    // Nine device samples beyond the kernel's end: the taps of a frame reach at most one past it,
    // seven more round them up to a group of eight, and the interpolation reads one entry
    // further (all left zero).
    kernel.reach = static_cast<int>(std::ceil(kFasterHalfLength)) + 9;
    kernel.centre = kernel.reach * kOversampling;
    const int entries = 2 * kernel.centre + 1;
    const std::vector<double> values =
        KaiserSinc(entries, kFasterBeta, kFasterCutoff / kOversampling, kernel.centre,
                   kFasterHalfLength * kOversampling);
    kernel.table.resize(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i)
        kernel.table[static_cast<size_t>(i)] =
            static_cast<float>(values[static_cast<size_t>(i)] * kOversampling);
    return kernel;
}

}  // namespace

ExactKernels::ExactKernels()
    : slower_(DesignKernel(kSlowerTaps, kSlowerBeta, kSlowerCutoff, kSlowerPhases)),
      faster_(DesignStretched()) {}

const ExactKernels& ExactKernels::Shared() {
    static const ExactKernels kernels;
    return kernels;
}

}  // namespace sound::resampling
