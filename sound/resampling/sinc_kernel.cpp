#include "sound/resampling/sinc_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sound::resampling {

namespace {

// 1 / k^2 for the series below: a multiplication per term instead of two divisions, as kernels
// are designed on the device's service thread when a play first needs them.
constexpr auto kInverseSquares = [] {
    std::array<double, 64> inverse{};
    for (size_t k = 1; k < inverse.size(); ++k)
        inverse[k] = 1.0 / static_cast<double>(k * k);
    return inverse;
}();

}  // namespace

double BesselI0(double x) noexcept {
    const double quarterSquare = x * x / 4.0;
    double sum = 1.0, term = 1.0;
    for (size_t k = 1; k < kInverseSquares.size(); ++k) {
        term *= quarterSquare * kInverseSquares[k];
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

double KaiserBeta(double stopbandDb) noexcept {
    return 0.1102 * (stopbandDb - 8.7);
}

double KaiserTaps(double stopbandDb, double transition) noexcept {
    return (stopbandDb - 7.95) / (2.285 * 2.0 * std::numbers::pi * transition);
}

std::vector<double> KaiserSinc(int taps, double beta, double cutoff, double centre,
                               double halfLength) {
    std::vector<double> values(static_cast<size_t>(taps));
    const double i0Beta = BesselI0(beta);
    for (int k = 0; k < taps; ++k) {
        const double t = k - centre;
        const double r = t / halfLength;
        double value = 0.0;
        if (std::abs(r) < 1.0) {
            const double x = 2.0 * cutoff * t;
            const double sinc =
                x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            value = 2.0 * cutoff * sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
        }
        values[static_cast<size_t>(k)] = value;
    }
    return values;
}

int StoredTap(int k) noexcept {
    constexpr int kOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    return (k & ~7) + kOrder[k & 7];
}

// A Kaiser-windowed sinc of `taps` taps, cutoff in cycles per sound sample.
SincKernel DesignKernel(int taps, double beta, double cutoff, int phases) {
    SincKernel kernel;
    kernel.taps = taps;
    kernel.leading = taps / 2 - 1;
    kernel.phases = phases;
    kernel.coefficients.resize(static_cast<size_t>((phases + 1) * taps));
    // Phase phases - p is phase p reversed: only the first half is computed.
    for (int p = 0; p <= phases / 2; ++p) {
        const double frac = static_cast<double>(p) / phases;
        const std::vector<double> values =
            KaiserSinc(taps, beta, cutoff, kernel.leading + frac, taps / 2.0);
        double sum = 0.0;
        for (double value : values)
            sum += value;
        float* row = kernel.coefficients.data() + static_cast<size_t>(p * taps);
        float* mirror = kernel.coefficients.data() + static_cast<size_t>((phases - p) * taps);
        for (int k = 0; k < taps; ++k) {
            const auto weight = static_cast<float>(values[static_cast<size_t>(k)] / sum);
            row[StoredTap(k)] = weight;
            mirror[StoredTap(taps - 1 - k)] = weight;
        }
    }
    return kernel;
}

}  // namespace sound::resampling
