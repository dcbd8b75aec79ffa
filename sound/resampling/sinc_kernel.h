// Interpolation kernels: Kaiser-windowed sincs, tabulated at sub-sample phases with linear
// interpolation between them (SincKernel, designed by DesignKernel). Designed off the audio
// thread (they allocate); a kernel never changes once designed, and is read by audio threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace sound::resampling {

// Tables start on a cache line: the audio thread's 32-byte loads of a row then never straddle
// two lines (rows are a multiple of eight floats long), whatever the allocator hands out.
template <typename T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    CacheLineAllocator() = default;
    template <typename U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlignment); }
    template <typename U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept {
        return true;
    }
};

struct SincKernel {
    int taps = 0;     // a multiple of 8
    int leading = 0;  // taps before the current sample: the first tap reads sample pos - leading
    int phases = 0;   // sub-sample phases tabulated
    // (phases + 1) rows of taps, each phase's weights between its two neighbouring rows:
    // one table, half the memory the audio thread reads from than rows and their differences.
    // Each group of eight taps is stored as taps 0, 1, 4, 5, 2, 3, 6, 7: spreading each weight
    // over its frame's two channels then takes shuffles within each half of an AVX register
    // (taps 0 to 3 from the low pairs, 4 to 7 from the high ones), not slower ones across them.
    std::vector<float, CacheLineAllocator<float>> coefficients;
    int64_t forFrequency = 0;  // a kernel for one step alone (KernelTables::ForExactStep): its
                               // sound rate, on the device of its KernelTables
};

// Kaiser's design: the beta for a stopband so deep, the taps for a transition so wide (in cycles
// per sample), and the windowed sinc itself, tap k at t = k - centre (cutoff in cycles per
// sample; zero where |t| reaches halfLength; not normalised).
double BesselI0(double x) noexcept;
double KaiserBeta(double stopbandDb) noexcept;
double KaiserTaps(double stopbandDb, double transition) noexcept;
std::vector<double> KaiserSinc(int taps, double beta, double cutoff, double centre,
                               double halfLength);
// That sinc tabulated at `phases` sub-sample phases, each phase's taps summing to one; cutoff in
// cycles per sample of the source it reads.
SincKernel DesignKernel(int taps, double beta, double cutoff, int phases);
// Where tap k lies in its row: within each group of eight, taps 2, 3 and 4, 5 trade places (see
// SincKernel).
int StoredTap(int k) noexcept;

}  // namespace sound::resampling
