// The memory of decoded sound: interleaved floats in pages of their own (an anonymous mapping),
// so that a sound that decodes longer than it said grows in place without a copy (mremap), and
// what is reserved but never written costs no memory. What all buffers hold together is counted
// against one budget, chosen from the machine's memory: a resize past it throws
// SoundBudgetExceeded before any memory is taken. The user's sounds come first: a sound's buffer
// is held to the budget by the sounds alone, whatever the copies the mixer makes for itself
// (CountAsCopy) hold, and a copy is made only while everything together stays a whole sound's
// room (kCopyHeadroomBytes, or half the budget where that is less) below the budget, so that the
// next load still fits beside the copies.
//
// Threads: a buffer is used by one thread at a time; the count behind the budget is atomic, so
// buffers may be made and freed on any thread. A buffer owns its mapping and unmaps it when
// destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace sound::decoding {

class SoundBudgetExceeded : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "the sound memory budget is spent"; }
};

// The room the copies leave below the budget: the largest sound a load makes (sound_data.h).
inline constexpr int64_t kCopyHeadroomBytes = (int64_t{1} << 30) + (int64_t{1} << 20);

// Bytes that all sample buffers may hold together: half the machine's memory, unless set.
int64_t SoundMemoryBudget() noexcept;
// For tests: a budget of bytes; 0 goes back to the machine's.
void SetSoundMemoryBudget(int64_t bytes) noexcept;
// Bytes all sample buffers hold now, copies included: their mappings, written or not.
int64_t SoundMemoryHeld() noexcept;

class SampleBuffer {
  public:
    SampleBuffer() = default;
    ~SampleBuffer();
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // Counted as one of the mixer's copies from here on; only while the buffer is empty.
    void CountAsCopy() noexcept { copy_ = true; }

    // count floats. Growing keeps the floats there; the new ones read as zero, or as what they
    // held before a shrink to within their page. Throws SoundBudgetExceeded past the budget,
    // std::bad_alloc when the system has no memory to give.
    void resize(size_t count);
    void assign(size_t count, float value);

    size_t size() const noexcept { return size_; }
    // Floats the buffer has room for, its pages reserved.
    size_t capacity() const noexcept { return mappedBytes_ / sizeof(float); }
    float* data() noexcept { return data_; }
    const float* data() const noexcept { return data_; }
    float& operator[](size_t i) noexcept { return data_[i]; }
    const float& operator[](size_t i) const noexcept { return data_[i]; }
    float* begin() noexcept { return data_; }
    float* end() noexcept { return data_ + size_; }

  private:
    float* data_ = nullptr;
    size_t size_ = 0;
    size_t mappedBytes_ = 0;
    bool copy_ = false;
};

}  // namespace sound::decoding
