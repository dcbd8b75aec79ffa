#include "sound/mixer/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sound::mixer {

namespace {

// Band edges as fractions of the lower rate, and the stopband's depth.
struct Edges {
    double pass, stop, stopbandDb;
};
// Steps to 1, where the band is the sound's own: the images of tones to 0.45 land from 0.55 up.
// 72 taps, about what OpenAL Soft's best sinc costs there (104 dB rather than 110 saves 8 taps;
// the phase interpolation holds THD+N near -104 dB anyway).
constexpr Edges kUp = {0.45, 0.55, 104.0};
// Faster: what lies beyond 0.57 of the device's rate would fold below 0.43 of it. The bands are
// narrow (kBandRatio) so that the stop edge stays near 0.57 over each; taps grow with the step,
// to 128 at step 2.08, and stop at kMaxTaps from step 2.3 on, where the transition widens.
constexpr Edges kDown = {0.42, 0.57, 110.0};
constexpr double kBandRatio = 1.05;

// 1 / k^2 for the series below: a multiplication per term instead of two divisions, as kernels
// are designed on the window's thread when a play first needs them.
constexpr auto kInverseSquares = [] {
    std::array<double, 64> inverse{};
    for (size_t k = 1; k < inverse.size(); ++k)
        inverse[k] = 1.0 / static_cast<double>(k * k);
    return inverse;
}();

double BesselI0(double x) {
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

// pass and stop in cycles per sound sample.
SincKernel Design(double pass, double stop, double stopbandDb) {
    const double kaiserBeta = 0.1102 * (stopbandDb - 8.7);
    const double transition = stop - pass;
    int taps = static_cast<int>(
                   std::ceil((stopbandDb - 8.0) / (2.285 * 2.0 * std::numbers::pi * transition))) +
               1;
    taps = std::clamp((taps + 7) / 8 * 8, 8, SincKernelBank::kMaxTaps);
    SincKernel kernel;
    kernel.taps = taps;
    kernel.leading = taps / 2 - 1;
    const double cutoff = (pass + stop) / 2.0;
    const double halfLength = taps / 2.0;
    const double i0Beta = BesselI0(kaiserBeta);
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
                    2.0 * cutoff * sinc * BesselI0(kaiserBeta * std::sqrt(1.0 - r * r)) / i0Beta;
            }
            values[static_cast<size_t>(k)] = value;
            sum += value;
        }
        for (int k = 0; k < taps; ++k) {
            const auto value = static_cast<float>(values[static_cast<size_t>(k)] / sum);
            kernel.coefficients[static_cast<size_t>(p * row + k)] = value;
        }
    }
    return kernel;
}

}  // namespace

SincKernelBank::SincKernelBank(double maxStep) {
    bands_.push_back(std::make_unique<Band>(1.0, 1.0));
    for (double low = 1.0; low < maxStep; low *= kBandRatio)
        bands_.push_back(std::make_unique<Band>(low, low * kBandRatio));
}

size_t SincKernelBank::BandFor(int64_t soundRate, int64_t deviceRate) const noexcept {
    for (size_t i = 0; i < bands_.size(); ++i) {
        if (static_cast<double>(soundRate) <=
            bands_[i]->maxStep * static_cast<double>(deviceRate)) {
            return i;
        }
    }
    return bands_.size() - 1;
}

void SincKernelBank::Build(size_t index) {
    Band& band = *bands_[index];
    if (band.ready.load(std::memory_order_acquire))
        return;
    const Edges& edges = band.maxStep <= 1.0 ? kUp : kDown;
    band.kernel = Design(edges.pass / band.lowStep, edges.stop / band.maxStep, edges.stopbandDb);
    band.ready.store(true, std::memory_order_release);
}

void SincKernelBank::Prepare(int64_t soundRate, int64_t deviceRate) {
    // Every band up to this one: a frequency glides there through the bands below it.
    for (size_t i = 0; i <= BandFor(soundRate, deviceRate); ++i)
        Build(i);
}

void SincKernelBank::PrepareAll() {
    for (size_t i = 0; i < bands_.size(); ++i)
        Build(i);
}

bool SincKernelBank::Want(int64_t soundRate, int64_t deviceRate) noexcept {
    bool missing = false;
    for (size_t i = 0; i <= BandFor(soundRate, deviceRate); ++i) {
        if (!bands_[i]->ready.load(std::memory_order_acquire)) {
            bands_[i]->wanted.store(true, std::memory_order_relaxed);
            missing = true;
        }
    }
    return missing;
}

void SincKernelBank::WantAll() noexcept {
    for (auto& band : bands_)
        band->wanted.store(true, std::memory_order_relaxed);
}

void SincKernelBank::BuildWanted() {
    for (size_t i = 0; i < bands_.size(); ++i) {
        if (bands_[i]->wanted.exchange(false, std::memory_order_relaxed))
            Build(i);
    }
}

bool SincKernelBank::Wanting() const noexcept {
    return std::any_of(bands_.begin(), bands_.end(), [](const auto& band) {
        return band->wanted.load(std::memory_order_relaxed);
    });
}

const SincKernel* SincKernelBank::ForStep(int64_t soundRate, int64_t deviceRate) const noexcept {
    for (size_t i = BandFor(soundRate, deviceRate) + 1; i-- > 0;) {
        if (bands_[i]->ready.load(std::memory_order_acquire))
            return &bands_[i]->kernel;
    }
    return nullptr;
}

}  // namespace sound::mixer
