#include "sound/resampling/kernel_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "sound/resampling/copy_readers.h"
#include "sound/resampling/exact_kernel.h"
#include "sound/resampling/exact_step_table.h"

namespace sound::resampling {

namespace {

// Steps to 1, where the band is the sound's own. Tones to 0.45 stay within 0.05 dB and their
// images (0.55 and up) fall 120 dB; above 0.45 the tone is let down the transition (2.7 dB at
// 0.47, 18 dB at 0.49) so that its image, as close beside it, lies 80 dB or more below it up to
// 0.485 (48 dB at 0.49): a cutoff at 0.477 and 96 taps, where 64 left the image of a tone at 0.49
// only 12 dB down. (104 taps would hold 0.49 too, at a cost above OpenAL Soft's best sinc.)
constexpr int kUpTaps = 96;
constexpr double kUpBeta = 11.75;
constexpr double kUpCutoff = 0.477;
// Faster, up to step kFineUpTo, where the mixer moves to a copy at a lower rate (rate_copy.h) and
// plays it at a step from 1 again: tones to 0.45 of the device's rate flat within 0.05 dB, what
// lies from 0.5 of it up (folding into the top of the band) 62 dB down and from 0.55 up (folding
// below 0.45) 112 dB. Over a band of steps kFineBandRatio wide that means a cutoff set for the
// band's lowest step and both stop edges for its highest: 120 taps per unit of step (160 at
// kFineUpTo), beta and cutoff searched over the kernel's continuous response. Bands 1.03 wide
// would need 152 taps per unit of step.
constexpr double kFineBandRatio = 1.01;
constexpr double kFineTapsPerStep = 120.0;
constexpr double kFineBeta = 10.25;
constexpr double kFineCutoff = 0.471;
constexpr double kFineUpTo = 4.0 / 3.0;
// Phases enough that the interpolation between them stays below the stopband.
constexpr int kPhases = 512;

}  // namespace

KernelTables::KernelTables(double maxStep, int64_t deviceRate) : deviceRate_(deviceRate) {
    auto band = [&](double low, double high) {
        auto table = std::make_unique<Table>();
        table->lowStep = low;
        table->maxStep = high;
        tables_.push_back(std::move(table));
    };
    band(1.0, 1.0);
    for (double low = 1.0; low < std::min(kFineUpTo, maxStep); low *= kFineBandRatio)
        band(low, low * kFineBandRatio);
    bandCount_ = tables_.size();
    for (int copy = RateCopies::kFirstFiltered; copy < RateCopies::kCount; ++copy) {
        auto table = std::make_unique<Table>();
        table->copy = copy;
        tables_.push_back(std::move(table));
    }
}

KernelTables::~KernelTables() {
    for (const auto& table : tables_)
        delete table->kernel.load();
    for (const auto& slot : stepSlots_)
        delete slot.kernel.load();
}

void KernelTables::PrepareExactStep(int64_t frequency) {
    std::lock_guard lock(buildMutex_);
    BuildExactStep(frequency);
}

void KernelTables::WantExactStep(int64_t frequency) {
    std::lock_guard lock(stepsMutex_);
    std::erase(wantedSteps_, frequency);
    wantedSteps_.push_back(frequency);
    if (wantedSteps_.size() > static_cast<size_t>(kStepTables))
        wantedSteps_.erase(wantedSteps_.begin());
    stepsWanted_.store(true);
}

// Under buildMutex_.
void KernelTables::BuildExactStep(int64_t frequency) {
    if (deviceRate_ <= 0 || frequency <= deviceRate_)
        return;
    StepSlot* free = nullptr;
    uint32_t oldest = 0;
    const uint32_t now = CopyClockTick();
    for (auto& slot : stepSlots_) {
        const SincKernel* kernel = slot.kernel.load();
        if (kernel != nullptr && kernel->forFrequency == frequency)
            return;
        const uint32_t unread = kernel == nullptr ? ~0u : now - slot.readAt.load();
        // A table read within the last tick plays now: it stays.
        if (unread >= 2 && (free == nullptr || unread > oldest)) {
            free = &slot;
            oldest = unread;
        }
    }
    if (free == nullptr)
        return;
    const int64_t bytes = [&] {
        const SincKernel* old = free->kernel.load();
        return old == nullptr ? 0 : static_cast<int64_t>(old->coefficients.size() * sizeof(float));
    }();
    const ExactStepShape shape = ShapeOfExactStep(frequency, deviceRate_);
    const int64_t needed = shape.Bytes();
    if (heldBytes_.load() - bytes + needed > kTableBudgetBytes)
        return;
    auto kernel = std::make_unique<SincKernel>(DesignExactStep(frequency, shape));
    if (bytes > 0) {
        Bury(std::shared_ptr<const SincKernel>(free->kernel.exchange(nullptr)));
        heldBytes_.fetch_sub(bytes);
    }
    heldBytes_.fetch_add(needed);
    free->readAt.store(now, std::memory_order_relaxed);
    free->kernel.store(kernel.release(), std::memory_order_seq_cst);
}

size_t KernelTables::BandFor(int64_t soundRate, int64_t deviceRate) const noexcept {
    // The first band that reaches the step (bands lie in order of steps).
    const auto first = tables_.begin();
    const auto last = first + static_cast<ptrdiff_t>(bandCount_);
    const auto band = std::partition_point(first, last, [&](const auto& b) {
        return static_cast<double>(soundRate) > b->maxStep * static_cast<double>(deviceRate);
    });
    return band == last ? bandCount_ - 1 : static_cast<size_t>(band - first);
}

int KernelTables::TapsOf(const Table& table) const noexcept {
    if (table.copy >= 0) {
        const double pass = RateCopies::kFilteredPassEdge / RateCopies::LowStep(table.copy);
        const double stop = 1.0 - 0.5 / RateCopies::HighStep(table.copy);
        return static_cast<int>(
                   std::ceil(KaiserTaps(RateCopies::kFilteredStopbandDb, stop - pass) / 8.0)) *
               8;
    }
    if (table.maxStep <= 1.0)
        return kUpTaps;
    return static_cast<int>(std::ceil(kFineTapsPerStep * table.lowStep / 8.0)) * 8;
}

void KernelTables::Build(size_t index) {
    Table& table = *tables_[index];
    std::lock_guard lock(buildMutex_);
    if (table.kernel.load() != nullptr)
        return;
    const int taps = TapsOf(table);
    const int64_t bytes = int64_t{kPhases + 1} * taps * static_cast<int64_t>(sizeof(float));
    if (heldBytes_.load() + bytes > kTableBudgetBytes) {
        table.parked.store(true);
        return;
    }
    auto kernel = std::make_unique<SincKernel>();
    if (table.copy >= 0) {
        // The copy holds nothing above 0.5 / the highest step it serves: flat to where tones to
        // 0.45 of the device's rate lie at the lowest step, and the copy's images (from 1 - its
        // top) stopband-deep.
        const double pass = RateCopies::kFilteredPassEdge / RateCopies::LowStep(table.copy);
        const double stop = 1.0 - 0.5 / RateCopies::HighStep(table.copy);
        *kernel = DesignKernel(taps, KaiserBeta(RateCopies::kFilteredStopbandDb),
                               (pass + stop) / 2.0, kPhases);
    } else if (index == 0) {
        *kernel = DesignKernel(taps, kUpBeta, kUpCutoff, kPhases);
    } else {
        *kernel = DesignKernel(taps, kFineBeta, kFineCutoff / table.lowStep, kPhases);
    }
    heldBytes_.fetch_add(bytes);
    table.readAt.store(CopyClockTick(), std::memory_order_relaxed);
    table.kernel.store(kernel.release(), std::memory_order_seq_cst);
}

void KernelTables::Prepare(int64_t soundRate, int64_t deviceRate) {
    Build(BandFor(soundRate, deviceRate));
}

void KernelTables::PrepareForCopy(int copy) {
    if (RateCopies::Filtered(copy))
        Build(CopyTable(copy));
}

void KernelTables::Want(int64_t soundRate, int64_t deviceRate) noexcept {
    Table& table = *tables_[BandFor(soundRate, deviceRate)];
    if (table.kernel.load() == nullptr)
        table.wanted.store(true);
}

void KernelTables::WantForCopy(int copy) noexcept {
    if (!RateCopies::Filtered(copy))
        return;
    Table& table = *tables_[CopyTable(copy)];
    if (table.kernel.load() == nullptr)
        table.wanted.store(true);
}

void KernelTables::BuildWanted() {
    for (size_t i = 0; i < tables_.size(); ++i) {
        if (tables_[i]->wanted.exchange(false))
            Build(i);
    }
    if (stepsWanted_.exchange(false)) {
        std::vector<int64_t> steps;
        {
            std::lock_guard lock(stepsMutex_);
            steps.swap(wantedSteps_);
        }
        std::lock_guard lock(buildMutex_);
        for (int64_t frequency : steps)
            BuildExactStep(frequency);
    }
}

bool KernelTables::Wanting() const noexcept {
    return stepsWanted_.load() ||
           std::any_of(tables_.begin(), tables_.end(),
                       [](const auto& table) { return table->wanted.load(); });
}

const SincKernel* KernelTables::ForCopy(int copy, uint32_t tick) const noexcept {
    const Table& table = *tables_[CopyTable(copy)];
    const SincKernel* kernel = table.kernel.load(std::memory_order_seq_cst);
    if (kernel != nullptr)
        MarkRead(table.readAt, tick);
    return kernel;
}

const SincKernel* KernelTables::ForStep(int64_t soundRate, int64_t deviceRate,
                                        uint32_t tick) const noexcept {
    const SincKernel* kernel = ForStep(soundRate, deviceRate);
    if (kernel != nullptr)
        MarkRead(tables_[BandFor(soundRate, deviceRate)]->readAt, tick);
    return kernel;
}

const SincKernel* KernelTables::ForStep(int64_t soundRate, int64_t deviceRate) const noexcept {
    if (static_cast<double>(soundRate) >
        tables_[bandCount_ - 1]->maxStep * static_cast<double>(deviceRate)) {
        return nullptr;
    }
    return tables_[BandFor(soundRate, deviceRate)]->kernel.load(std::memory_order_seq_cst);
}

void KernelTables::ReleaseUnread(uint32_t now, uint32_t unread) {
    std::lock_guard lock(buildMutex_);
    bool gaveBack = false;
    for (const auto& table : tables_) {
        const SincKernel* kernel = table->kernel.load();
        if (kernel == nullptr || now - table->readAt.load(std::memory_order_relaxed) < unread)
            continue;
        std::shared_ptr<const SincKernel> taken(
            table->kernel.exchange(nullptr, std::memory_order_seq_cst));
        heldBytes_.fetch_sub(static_cast<int64_t>(taken->coefficients.size() * sizeof(float)));
        Bury(std::move(taken));
        gaveBack = true;
    }
    for (auto& slot : stepSlots_) {
        const SincKernel* kernel = slot.kernel.load();
        if (kernel == nullptr || now - slot.readAt.load(std::memory_order_relaxed) < unread)
            continue;
        std::shared_ptr<const SincKernel> taken(slot.kernel.exchange(nullptr));
        heldBytes_.fetch_sub(static_cast<int64_t>(taken->coefficients.size() * sizeof(float)));
        Bury(std::move(taken));
        gaveBack = true;
    }
    if (!gaveBack)
        return;
    for (const auto& table : tables_) {
        if (table->parked.exchange(false))
            table->wanted.store(true);
    }
}

}  // namespace sound::resampling
