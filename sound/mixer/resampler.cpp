#include "sound/mixer/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sound::mixer {

namespace {

constexpr double kStopbandDb = 95.0;
constexpr double kKaiserBeta = 0.1102 * (kStopbandDb - 8.7);
constexpr double kPassEdge = 0.4;  // of the lower rate
constexpr double kStopEdge = 0.6;  // of the lower rate: what lies beyond would fold below 0.4
constexpr double kBandRatio = 1.1;

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// pass and stop in cycles per sound sample.
SincKernel Design(double pass, double stop) {
    const double transition = stop - pass;
    int taps = static_cast<int>(
                   std::ceil((kStopbandDb - 8.0) / (2.285 * 2.0 * std::numbers::pi * transition))) +
               1;
    taps = std::clamp((taps + 3) / 4 * 4, 8, SincKernelBank::kMaxTaps);
    SincKernel kernel;
    kernel.taps = taps;
    kernel.leading = taps / 2 - 1;
    const double cutoff = (pass + stop) / 2.0;
    const double halfLength = taps / 2.0;
    const double i0Beta = BesselI0(kKaiserBeta);
    const int phases = SincKernelBank::kPhases;
    const int row = taps;
    kernel.coefficients.resize(static_cast<size_t>((phases + 1) * row));
    for (int p = 0; p <= phases; ++p) {
        const double frac = static_cast<double>(p) / phases;
        double sum = 0.0;
        std::vector<double> values(static_cast<size_t>(taps));
        for (int k = 0; k < taps; ++k) {
            const double t = (k - kernel.leading) - frac;
            const double r = t / halfLength;
            double value = 0.0;
            if (std::abs(r) < 1.0) {
                const double x = 2.0 * cutoff * t;
                const double sinc =
                    x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                value =
                    2.0 * cutoff * sinc * BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0Beta;
            }
            values[static_cast<size_t>(k)] = value;
            sum += value;
        }
        for (int k = 0; k < taps; ++k) {
            const auto value = static_cast<float>(values[static_cast<size_t>(k)] / sum);
            kernel.coefficients[static_cast<size_t>(p * row + k)] = value;
        }
    }
    kernel.deltas.resize(static_cast<size_t>(phases * row));
    for (size_t i = 0; i < kernel.deltas.size(); ++i) {
        kernel.deltas[i] =
            kernel.coefficients[i + static_cast<size_t>(row)] - kernel.coefficients[i];
    }
    return kernel;
}

}  // namespace

SincKernelBank::SincKernelBank(double maxStep) {
    bands_.push_back({1.0, Design(kPassEdge, kStopEdge)});
    for (double low = 1.0; low < maxStep; low *= kBandRatio) {
        const double high = low * kBandRatio;
        bands_.push_back({high, Design(kPassEdge / low, kStopEdge / high)});
    }
}

const SincKernel& SincKernelBank::ForStep(int64_t soundRate, int64_t deviceRate) const noexcept {
    for (const Band& band : bands_) {
        if (static_cast<double>(soundRate) <= band.maxStep * static_cast<double>(deviceRate)) {
            return band.kernel;
        }
    }
    return bands_.back().kernel;
}

}  // namespace sound::mixer
