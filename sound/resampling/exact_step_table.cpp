#include "sound/resampling/exact_step_table.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "sound/resampling/exact_kernel.h"

namespace sound::resampling {

namespace {

// Phases enough that the interpolation between them stays below the stopband, as the bands'.
constexpr int kExactStepPhases = 512;

}  // namespace

ExactStepShape ShapeOfExactStep(int64_t frequency, int64_t deviceRate) {
    const double halfLength = ExactKernels::Shared().Faster().halfLength;
    double stretch = static_cast<double>(frequency) / static_cast<double>(deviceRate);
    int half = static_cast<int>(std::ceil(halfLength * stretch));
    if (2 * half > StretchedKernel::kMaxTaps) {
        half = StretchedKernel::kMaxTaps / 2;
        stretch = half / halfLength;
    }
    return {stretch, half, (2 * half + 7) / 8 * 8,
            stretch < 1.5 ? kExactStepPhases : kExactStepPhases / 2};
}

SincKernel DesignExactStep(int64_t frequency, const ExactStepShape& shape) {
    const StretchedKernel& prototype = ExactKernels::Shared().Faster();
    const double stretch = shape.stretch;
    SincKernel kernel;
    kernel.taps = shape.taps;
    kernel.leading = shape.half - 1;
    kernel.phases = shape.phases;
    kernel.forFrequency = frequency;
    kernel.coefficients.resize(static_cast<size_t>((kernel.phases + 1) * kernel.taps));
    const double entriesPerFrame = StretchedKernel::kOversampling / stretch;
    std::vector<double> values(static_cast<size_t>(kernel.taps));
    for (int p = 0; p <= kernel.phases; ++p) {
        const double frac = static_cast<double>(p) / kernel.phases;
        double sum = 0.0;
        for (int k = 0; k < kernel.taps; ++k) {
            const double entry = prototype.centre + (k - kernel.leading - frac) * entriesPerFrame;
            const auto index = static_cast<size_t>(entry);
            const double part = entry - static_cast<double>(index);
            const double value = prototype.table[index] +
                                 part * (prototype.table[index + 1] - prototype.table[index]);
            values[static_cast<size_t>(k)] = value;
            sum += value;
        }
        float* row = kernel.coefficients.data() + static_cast<size_t>(p * kernel.taps);
        for (int k = 0; k < kernel.taps; ++k)
            row[StoredTap(k)] = static_cast<float>(values[static_cast<size_t>(k)] / sum);
    }
    return kernel;
}

}  // namespace sound::resampling
