// The tables of sinc kernels (sinc_kernel.h) that only make a step cheaper: the bands of steps 1 %
// wide up to 4/3 that play the copies at lower rates, the kernels of the filtered copies
// (rate_copy.h), and a step's own table of the kernel the sound itself plays through above step 1
// (exact_kernel.h). Which step plays what, through which kernel, keeping what how far down:
// docs/resampling.md.
//
// Built off the audio thread (they allocate): at once by Prepare, or asked for by Want and built
// later by BuildWanted on one builder thread, so that the thread that asks never waits for a
// design. Published with sequentially consistent stores and read so by the audio thread, which
// marks what it reads; given back when unread (copy_readers.h). Until a table is built the
// audio thread plays the sound itself, through its own kernels.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sound/resampling/copy_readers.h"
#include "sound/resampling/rate_copy.h"
#include "sound/resampling/sinc_kernel.h"

namespace sound::resampling {

class KernelTables {
  public:
    // What the tables may hold at once: with the kernels every mixer shares for the sounds
    // themselves (exact_kernel.h, 1.1 MB), under 4 MB a mixer. A table that does not fit waits
    // until one is given back.
    static constexpr int64_t kTableBudgetBytes = int64_t{2800} << 10;

    // Plans the kernels that play copies (rate_copy.h): bands of steps up to 4/3 (or maxStep),
    // and one for each filtered copy. Builds none yet.
    explicit KernelTables(double maxStep, int64_t deviceRate = 0);
    ~KernelTables();
    KernelTables(const KernelTables&) = delete;
    KernelTables& operator=(const KernelTables&) = delete;

    // Control side: builds the band that serves this step, if it is not built and fits.
    void Prepare(int64_t soundRate, int64_t deviceRate);
    // Control side: the same for the kernel that plays a filtered copy (RateCopies::Filtered) at
    // the steps it serves, where its images lie from 1 - 0.5 / its highest step.
    void PrepareForCopy(int copy);
    // Any control-side thread: asks for them, for BuildWanted.
    void Want(int64_t soundRate, int64_t deviceRate) noexcept;
    void WantForCopy(int copy) noexcept;
    // The builder thread: builds every table asked for and not built yet, as far as they fit.
    void BuildWanted();
    bool Wanting() const noexcept;

    // Audio thread: the kernel, nullptr until built (or given back, or for a step beyond the
    // bands); marks it read at tick (CopyClockTick). Sequentially consistent loads, as
    // RateCopies::Get.
    const SincKernel* ForCopy(int copy, uint32_t tick) const noexcept;
    const SincKernel* ForStep(int64_t soundRate, int64_t deviceRate, uint32_t tick) const noexcept;
    // The same without the mark, for benchmarks.
    const SincKernel* ForStep(int64_t soundRate, int64_t deviceRate) const noexcept;

    // The kernel on the sound itself for one step above 1 alone, as a table: the stretched
    // kernel (exact_kernel.h) tabulated for that step, read by the faster loops. Control side:
    // builds it (Prepare) or asks for it (Want) where no copy serves the step; the latest asks
    // are built, into at most kStepTables slots. Audio thread: nullptr until built for exactly
    // this frequency.
    static constexpr int kStepTables = 4;
    void PrepareExactStep(int64_t frequency);
    void WantExactStep(int64_t frequency);
    const SincKernel* ForExactStep(int64_t frequency, uint32_t tick) const noexcept {
        for (const auto& slot : stepSlots_) {
            const SincKernel* kernel = slot.kernel.load(std::memory_order_seq_cst);
            if (kernel != nullptr && kernel->forFrequency == frequency) {
                MarkRead(slot.readAt, tick);
                return kernel;
            }
        }
        return nullptr;
    }

    // The builder thread: gives back the tables no Render has read for `unread` ticks up to
    // `now`, buried until no Render can read them (copy_readers.h), and asks again for those that
    // did not fit.
    void ReleaseUnread(uint32_t now, uint32_t unread);
    int64_t HeldBytes() const noexcept { return heldBytes_.load(); }

  private:
    struct Table {
        double lowStep = 0.0, maxStep = 0.0;  // a band's steps (its cutoff follows lowStep)
        int copy = -1;                        // or the filtered copy it plays
        std::atomic<const SincKernel*> kernel{nullptr};
        std::atomic<bool> wanted{false};
        std::atomic<bool> parked{false};  // wanted, but it did not fit
        mutable std::atomic<uint32_t> readAt{0};
    };
    size_t BandFor(int64_t soundRate, int64_t deviceRate) const noexcept;
    size_t CopyTable(int copy) const noexcept {
        return bandCount_ + static_cast<size_t>(copy - RateCopies::kFirstFiltered);
    }
    void Build(size_t index);
    int TapsOf(const Table& table) const noexcept;
    std::vector<std::unique_ptr<Table>> tables_;  // the bands, then one per filtered copy
    struct StepSlot {
        std::atomic<const SincKernel*> kernel{nullptr};
        mutable std::atomic<uint32_t> readAt{0};
    };
    std::array<StepSlot, kStepTables> stepSlots_;
    void BuildExactStep(int64_t frequency);
    int64_t deviceRate_;
    std::mutex stepsMutex_;             // never held through a design
    std::vector<int64_t> wantedSteps_;  // under stepsMutex_, the latest last
    std::atomic<bool> stepsWanted_{false};
    size_t bandCount_ = 0;
    std::atomic<int64_t> heldBytes_{0};
    std::mutex buildMutex_;  // the control side's and the builder's builds and give-backs
};

}  // namespace sound::resampling
