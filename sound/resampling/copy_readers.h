// Who may still read a copy taken out of RateCopies (or a kernel table out of KernelTables). Every
// mixer's audio thread marks the span of each Render (its count is odd inside one). A copy taken
// out is buried: it waits until every Render that was running when it was taken out has ended (a
// Render that starts later cannot find it), and is then freed by FreeBuriedCopies, on a thread that
// may free: never an audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace sound::decoding {
struct SoundData;
}  // namespace sound::decoding

namespace sound::resampling {

class CopyReader {
  public:
    CopyReader();  // counted among the readers until destroyed, which no Render may outlive
    ~CopyReader();
    CopyReader(const CopyReader&) = delete;
    CopyReader& operator=(const CopyReader&) = delete;

    // Audio thread, around each Render. Enter, the copies' loads (RateCopies::Get) and a
    // burial's taking out and look at the counts are all sequentially consistent: a Render whose
    // Enter the look did not see finds the copy gone.
    void Enter() noexcept { renders_.fetch_add(1, std::memory_order_seq_cst); }
    void Leave() noexcept { renders_.fetch_add(1, std::memory_order_release); }

    uint64_t Renders() const noexcept { return renders_.load(std::memory_order_seq_cst); }

  private:
    std::atomic<uint64_t> renders_{0};
};

// Control side: a copy already taken out of its RateCopies, or a kernel table out of KernelTables
// (kernel_tables.h): freed once no Render can read it.
void Bury(std::shared_ptr<const void> taken);
void BuryCopy(std::unique_ptr<const decoding::SoundData> copy);
// Control side: frees the buried copies no Render can still read; true when some stay buried.
bool FreeBuriedCopies();

// The coarse clock copies are marked with when read: eighths of a second.
uint32_t CopyClockTick() noexcept;
inline constexpr uint32_t kCopyTicksPerSecond = 8;

// Audio thread: marks a copy or table read at tick; stores only when the tick moved, so that
// readers of a shared copy do not keep writing its line.
inline void MarkRead(std::atomic<uint32_t>& mark, uint32_t tick) noexcept {
    if (mark.load(std::memory_order_relaxed) != tick)
        mark.store(tick, std::memory_order_relaxed);
}

}  // namespace sound::resampling
