// The stretched kernel (exact_kernel.h) tabulated for one step above 1: what KernelTables holds
// for a step no copy serves, read by the faster loops. Designed off the audio thread (it
// allocates); the design reads only the shared prototype, so any control-side thread may run it.
#pragma once

#include <cstdint>

#include "sound/resampling/sinc_kernel.h"

namespace sound::resampling {

// The stretched kernel for one step, tabulated: phases as the step needs them (the kernel's band,
// in sound samples, narrows with the step: half as many from 1.5 on, as the bands had), each
// phase's taps summing to one.
struct ExactStepShape {
    double stretch;
    int half, taps, phases;
    int64_t Bytes() const noexcept {
        return int64_t{phases + 1} * taps * static_cast<int64_t>(sizeof(float));
    }
};

// The shape of the table for sounds at frequency on a device of deviceRate.
ExactStepShape ShapeOfExactStep(int64_t frequency, int64_t deviceRate);
// The table itself (its forFrequency set to frequency).
SincKernel DesignExactStep(int64_t frequency, const ExactStepShape& shape);

}  // namespace sound::resampling
