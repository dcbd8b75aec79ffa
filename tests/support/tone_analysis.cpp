/*
 * Separates a tone from what a resampler added to it, and expresses both in dB. AnalyseTone cuts
 * the samples to a power of two, may refine the frequency, fits sine, cosine and constant by least
 * squares and subtracts them; the remainder gives the noise figure and goes through a windowed FFT
 * for its strongest component. AnalyseResidue skips the fit and measures the whole signal in the
 * same way. The fit and the subtraction must compute the phase by the same formula, or part of the
 * tone would stay in the remainder.
 */
#include "tests/support/tone_analysis.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace tone_analysis {

namespace {

// 5000 gives 4096. Fft works only on such lengths.
size_t PowerOfTwoAtMost(size_t n) {
    size_t p = 1;
    while (p * 2 <= n)
        p *= 2;
    return p;
}

// Radix-2 transform in place, without scaling; the size must be a power of two.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the input in bit-reversed order, with j counting from the top bit down: for n = 8, i =
    // 1, 2, 3 meet j = 4, 2, 6. The test i < j swaps each pair once; a second swap would undo the
    // first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                // Computed afresh for each k instead of by repeated multiplication, so rounding
                // errors do not build up and raise the noise floor being measured.
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Kaiser window, beta 24: side lobes near -190 dB, main lobe about 8 bins either side.
std::vector<double> Window(size_t n) {
    // Power series of the modified Bessel function of order zero. Each term is the last one times
    // (x / 2k) squared, and the sum stops once a term no longer matters in double precision.
    auto i0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 200 && term > sum * 1e-18; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    constexpr double kBeta = 24.0;
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) {
        // Runs from -1 at the first sample to 1 at the last. Rounding could push 1 - r * r just
        // below zero there, hence the max before the square root.
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        w[i] = i0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0(kBeta);
    }
    return w;
}

// Bins skipped at the bottom of the spectrum, where the main lobe of a constant would pass for a
// component. With 4096 samples at 44100 Hz the search thus starts near 108 Hz.
constexpr size_t kMainLobeBins = 10;

// The strongest component of x (as a sine's amplitude) and its frequency, DC left out.
std::pair<double, double> StrongestComponent(const std::vector<double>& x, double rate) {
    const size_t n = x.size();
    const std::vector<double> w = Window(n);
    double windowSum = 0.0;
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < n; ++i) {
        spectrum[i] = x[i] * w[i];
        windowSum += w[i];
    }
    Fft(spectrum);
    double peak = 0.0;
    size_t at = 0;
    // A real signal's spectrum is mirrored above n / 2, so the lower half is enough.
    for (size_t k = kMainLobeBins; k <= n / 2; ++k) {
        if (std::abs(spectrum[k]) > peak) {
            peak = std::abs(spectrum[k]);
            at = k;
        }
    }
    // A sine of amplitude A peaks at A * windowSum / 2, which the factor 2 / windowSum turns back
    // into A. The frequency is that of the bin, so it is exact only to within rate / n.
    return {2.0 * peak / windowSum, static_cast<double>(at) * rate / static_cast<double>(n)};
}

// For amplitude ratios. The floor makes a ratio of 0 come out as -600 dB and not as minus
// infinity.
double Db(double ratio) {
    return 20.0 * std::log10(std::max(ratio, 1e-30));
}

}  // namespace

namespace {

struct Fit {
    double a = 0, b = 0, d = 0;  // sine, cosine, constant
};

// Least squares on sine, cosine and a constant at one frequency.
Fit FitAt(std::span<const float> y, double rate, double frequency) {
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, ys = 0, yc = 0, y1 = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        // Whole turns are dropped before the scaling, which keeps the phase precise late in a long
        // signal: 1000 Hz at rate 44100 and i = 100 leaves 11800 / 44100 of a turn.
        const double phase =
            2.0 * std::numbers::pi * std::fmod(frequency * static_cast<double>(i), rate) / rate;
        const double s = std::sin(phase), c = std::cos(phase);
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c;
        ys += y[i] * s, yc += y[i] * c, y1 += y[i];
    }
    const double m = static_cast<double>(y.size());
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h,
                   double k) {
        return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    };
    // Solves the 3 x 3 normal equations by Cramer's rule: each result replaces one column with the
    // sums over y. The frequency must not be 0, where the sine vanishes and the determinant with
    // it.
    const double det = det3(ss, sc, s1, sc, cc, c1, s1, c1, m);
    return {det3(ys, sc, s1, yc, cc, c1, y1, c1, m) / det,
            det3(ss, ys, s1, sc, yc, c1, s1, y1, m) / det,
            det3(ss, sc, ys, sc, cc, yc, s1, c1, y1) / det};
}

// The frequency within 0.2 % of `near` at which the fitted tone is strongest.
double BestFrequency(std::span<const float> y, double rate, double near) {
    auto strength = [&](double f) {
        const Fit fit = FitAt(y, rate, f);
        return fit.a * fit.a + fit.b * fit.b;
    };
    // A grid finer than the fit's resolution (rate / n), then golden-section search.
    const double resolution = rate / static_cast<double>(y.size());
    // The given frequency competes first, so it stays when no grid point is stronger. The grid is
    // needed because the strength has lesser peaks to the side, on which a golden-section search
    // alone could settle.
    double best = near, bestStrength = strength(near);
    for (double f = near * 0.998; f <= near * 1.002; f += resolution / 4.0) {
        const double value = strength(f);
        if (value > bestStrength)
            best = f, bestStrength = value;
    }
    double lo = best - resolution / 4.0, hi = best + resolution / 4.0;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    // Each round keeps about 0.618 of the interval, on the side of the stronger inner point. For
    // 65536 samples at 48000 Hz the first interval is 0.37 Hz wide, and some 41 rounds bring it
    // below 1e-9.
    for (int i = 0; i < 60 && hi - lo > 1e-9; ++i) {
        const double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
        (strength(x1) < strength(x2) ? lo : hi) = strength(x1) < strength(x2) ? x1 : x2;
    }
    return (lo + hi) / 2.0;
}

}  // namespace

ToneFigures AnalyseTone(std::span<const float> samples, double rate, double frequency,
                        double amplitude, bool findFrequency) {
    const std::span<const float> y = samples.first(PowerOfTwoAtMost(samples.size()));
    // Overwrites the parameter, so the fit, the subtraction and toneHz all use the frequency
    // found.
    if (findFrequency)
        frequency = BestFrequency(y, rate, frequency);
    const Fit fit = FitAt(y, rate, frequency);
    std::vector<double> residual(y.size());
    double toneEnergy = 0.0, residualEnergy = 0.0;
    for (size_t i = 0; i < y.size(); ++i) {
        const double phase =
            2.0 * std::numbers::pi * std::fmod(frequency * static_cast<double>(i), rate) / rate;
        const double tone = fit.a * std::sin(phase) + fit.b * std::cos(phase);
        // The constant is taken out as well: an offset counts neither as tone nor as distortion.
        residual[i] = y[i] - tone - fit.d;
        toneEnergy += tone * tone;
        residualEnergy += residual[i] * residual[i];
    }
    const double toneAmplitude = std::hypot(fit.a, fit.b);
    const auto [spur, spurHz] = StrongestComponent(residual, rate);
    ToneFigures figures;
    figures.gainDb = Db(toneAmplitude / amplitude);
    // Energies are squares already, hence 10 and not 20 times the logarithm.
    figures.thdnDb = 10.0 * std::log10(std::max(residualEnergy, 1e-60) / toneEnergy);
    figures.spurDb = Db(spur / toneAmplitude);
    figures.spurHz = spurHz;
    figures.toneHz = frequency;
    return figures;
}

ToneFigures AnalyseResidue(std::span<const float> samples, double rate, double amplitude) {
    const size_t n = PowerOfTwoAtMost(samples.size());
    std::vector<double> x(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    double energy = 0.0;
    for (double v : x)
        energy += v * v;
    const auto [spur, spurHz] = StrongestComponent(x, rate);
    ToneFigures figures;
    // Compares mean squares; that of a sine is half its squared amplitude. With amplitude 1, a
    // mean square of 0.005 against 0.5 gives -20 dB.
    figures.gainDb = 10.0 * std::log10(std::max(energy / static_cast<double>(n), 1e-60) /
                                       (amplitude * amplitude / 2.0));
    // No tone was taken out, so the level and the residue are the same figure; toneHz stays 0.
    figures.thdnDb = figures.gainDb;
    figures.spurDb = Db(spur / amplitude);
    figures.spurHz = spurHz;
    return figures;
}

}  // namespace tone_analysis
