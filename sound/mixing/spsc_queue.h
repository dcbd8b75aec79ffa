// A bounded single-producer, single-consumer queue with preallocated storage.
//
// Contract: at any moment one thread may push and one thread may pop. The producer role may move
// to another thread only with a happens-before edge in between (a joined thread, a mutex); the
// same holds for the consumer role. Push and Pop never block, allocate or throw.
//
// Memory order: the producer writes the slot, then publishes it with a release store of tail_;
// the consumer's acquire load of tail_ makes the slot visible. Symmetrically the consumer frees
// a slot with a release store of head_, which the producer acquires before reusing it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace sound::mixing {

template <typename T>
class SpscQueue {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    // capacity is rounded up to a power of two.
    explicit SpscQueue(size_t capacity) {
        size_t size = 1;
        while (size < capacity)
            size <<= 1;
        mask_ = size - 1;
        slots_ = std::make_unique_for_overwrite<Slot[]>(size);
    }

    bool Push(const T& value) noexcept {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) > mask_)
            return false;
        std::construct_at(reinterpret_cast<T*>(slots_[tail & mask_].bytes), value);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    bool Pop(T& value) noexcept {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        value = *std::launder(reinterpret_cast<const T*>(slots_[head & mask_].bytes));
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    size_t Capacity() const noexcept { return mask_ + 1; }

  private:
    // Raw bytes, not T: a T with member initializers would be constructed in every slot up
    // front, touching every page of a large queue. A slot's value begins its life when pushed.
    struct Slot {
        alignas(T) std::byte bytes[sizeof(T)];
    };
    std::unique_ptr<Slot[]> slots_;
    size_t mask_ = 0;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace sound::mixing
