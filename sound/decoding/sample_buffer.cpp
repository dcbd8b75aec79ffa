#include "sound/decoding/sample_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace sound::decoding {

namespace {

std::atomic<int64_t> soundsHeld{0};  // by the user's sounds
std::atomic<int64_t> copiesHeld{0};  // by the mixer's copies
std::atomic<int64_t> budgetSet{0};

int64_t MachineBudget() noexcept {
    static const int64_t budget = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? int64_t{pages} * pageSize / 2 : int64_t{1} << 31;
    }();
    return budget;
}

size_t PageRound(size_t bytes) noexcept {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

constexpr size_t kLargePage = size_t{2} << 20;

// Reserved, not committed: a page costs memory once it is written. A large mapping starts on a
// large-page boundary, so that the system can back it with large pages from its first byte.
void* MapAligned(size_t bytes) noexcept {
    const int protection = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (bytes < kLargePage)
        return mmap(nullptr, bytes, protection, flags, -1, 0);
    void* raw = mmap(nullptr, bytes + kLargePage, protection, flags, -1, 0);
    if (raw == MAP_FAILED)
        return raw;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const uintptr_t end = start + bytes + kLargePage; end > aligned + bytes)
        munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

int64_t SoundMemoryBudget() noexcept {
    const int64_t set = budgetSet.load();
    return set > 0 ? set : MachineBudget();
}

void SetSoundMemoryBudget(int64_t bytes) noexcept {
    budgetSet.store(bytes);
}

int64_t SoundMemoryHeld() noexcept {
    return soundsHeld.load() + copiesHeld.load();
}

SampleBuffer::~SampleBuffer() {
    if (data_ != nullptr)
        munmap(data_, mappedBytes_);
    (copy_ ? copiesHeld : soundsHeld).fetch_sub(static_cast<int64_t>(mappedBytes_));
}

void SampleBuffer::resize(size_t count) {
    const size_t bytes = PageRound(count * sizeof(float));
    if (bytes != mappedBytes_) {
        const auto change = static_cast<int64_t>(bytes) - static_cast<int64_t>(mappedBytes_);
        std::atomic<int64_t>& held = copy_ ? copiesHeld : soundsHeld;
        if (change > 0) {
            const int64_t budget = SoundMemoryBudget();
            // A copy is held to everything together, less the room the next load needs.
            const int64_t limit =
                copy_ ? budget - std::min(kCopyHeadroomBytes, budget / 2) - soundsHeld.load()
                      : budget;
            if (held.fetch_add(change) + change > limit) {
                held.fetch_sub(change);
                throw SoundBudgetExceeded();
            }
        }
        void* moved = nullptr;
        if (bytes == 0) {
            munmap(data_, mappedBytes_);
        } else if (data_ == nullptr) {
            moved = MapAligned(bytes);
        } else {
            moved = mremap(data_, mappedBytes_, bytes, MREMAP_MAYMOVE);
        }
        if (moved == MAP_FAILED) {
            held.fetch_sub(change);
            throw std::bad_alloc();
        }
        if (change < 0)
            held.fetch_add(change);
        // Large pages where the system lends them: a long sound's first touch then faults
        // once per 2 MB instead of once per 4 kB.
        if (moved != nullptr && bytes >= kLargePage)
            madvise(moved, bytes, MADV_HUGEPAGE);
        data_ = static_cast<float*>(moved);
        mappedBytes_ = bytes;
    }
    size_ = count;
}

void SampleBuffer::assign(size_t count, float value) {
    resize(count);
    std::fill_n(data_, count, value);
}

}  // namespace sound::decoding
