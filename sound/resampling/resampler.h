// Interpolation kernels for playing a sound at any rate from 100 to 100000 Hz on a device of any
// rate: Kaiser-windowed sincs, tabulated at sub-sample phases with linear interpolation between
// them. One kernel serves every step up to 1; faster, the cutoff falls with the step, one kernel
// per band of steps (1 % wide up to 4/3, 3 % above, for a sound whose copy is not built yet).
// Copies with kernels of their own (ForCopy): the copy at twice the sound's rate below step 1 and
// the filtered copies from 1 to 4/3 (rate_copy.h). Which step plays what, through which kernel,
// keeping what how far down: docs/resampling.md.
//
// Built off the audio thread (they allocate): at once by Prepare, or asked for by Want and built
// later by BuildWanted on one builder thread, so that the thread that asks never waits for a
// design. Read by the audio thread; a band's readiness is published with a release store and read
// with an acquire load. Until a band is built the audio thread uses the nearest built band below
// it (cubic when there is none).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "sound/resampling/rate_copy.h"

namespace sound::mixer {

enum class Interpolation { Cubic, BandLimited };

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
};

class SincKernelBank {
  public:
    static constexpr int kMaxTaps = 160;

    // Plans kernels for every step (sound rate / device rate) up to maxStep; builds none yet.
    explicit SincKernelBank(double maxStep);

    // Control side: builds the band that serves this step and those below it, if not built yet.
    void Prepare(int64_t soundRate, int64_t deviceRate);
    // Control side: builds every band.
    void PrepareAll();

    // Any control-side thread: asks for the bands that Prepare would build, or for all of them;
    // true when some of them are not built yet.
    bool Want(int64_t soundRate, int64_t deviceRate) noexcept;
    void WantAll() noexcept;
    // The builder thread: builds every band asked for and not built yet.
    void BuildWanted();
    bool Wanting() const noexcept;

    // Control side: builds, once, the kernel that plays a copy of its own (rate_copy.h): the copy
    // at twice a sound's rate (RateCopies::kDouble) at any step below 2: on the copy the sound's
    // band ends at 0.25 of its rate and its first image starts at 0.75, so 24 taps keep every
    // image 120 dB down; or a filtered copy (RateCopies::Filtered) at the steps it serves, where
    // its images lie from 1 - 0.5 / its highest step.
    void PrepareForCopy(int copy);
    // Any control-side thread: asks for it, for BuildWanted.
    void WantForCopy(int copy) noexcept;
    // Audio thread: that kernel, nullptr until built.
    const SincKernel* ForCopy(int copy) const noexcept {
        const CopyKernel& slot = copyKernels_[static_cast<size_t>(copy)];
        return slot.ready.load(std::memory_order_acquire) ? &slot.kernel : nullptr;
    }

    // Audio thread: the kernel for a step; steps above the largest band use the last kernel. A
    // band that was never prepared falls back to the nearest built one below it; nullptr when
    // none is built.
    const SincKernel* ForStep(int64_t soundRate, int64_t deviceRate) const noexcept;

  private:
    // Serves steps up to maxStep; its cutoff follows lowStep (the first band serves every step up
    // to 1).
    struct Band {
        Band(double low, double high) : lowStep(low), maxStep(high) {}
        double lowStep, maxStep;
        SincKernel kernel;
        std::atomic<bool> ready{false};
        std::atomic<bool> wanted{false};
    };
    size_t BandFor(int64_t soundRate, int64_t deviceRate) const noexcept;
    void Build(size_t index);
    std::vector<std::unique_ptr<Band>> bands_;
    struct CopyKernel {
        std::once_flag once;
        SincKernel kernel;
        std::atomic<bool> ready{false};
        std::atomic<bool> wanted{false};
    };
    std::array<CopyKernel, RateCopies::kCount> copyKernels_;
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

}  // namespace sound::mixer
