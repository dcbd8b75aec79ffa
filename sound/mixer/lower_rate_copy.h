// Copies of a sound at a half and a quarter of its rate, for a sound played more than twice as
// fast as the device's rate: there the mixer's kernels (kMaxTaps long) would roll off into the
// band, while on a copy they serve a step below 2, where they are flat to 0.45 of the lower rate.
// libsoxr (HQ) makes the copy; its delay is taken out, so that frame k of a copy at 1/factor
// lies exactly at frame factor x k of the sound.
//
// A copy for a sound played once holds the sound's ringing into the padding on both sides and
// ends where the sound does, rounded up. A copy for a looping sound is made from the sound
// repeated without end, so that its end joins its start: it spans as many repeats of the sound
// as make a whole number of its frames (one when the sound's length is a multiple of factor).
//
// Built off the audio thread (it allocates, and takes tens of milliseconds for a sound of some
// seconds); its memory is a SampleBuffer's, counted against the sound memory budget.
#pragma once

#include <atomic>
#include <memory>

namespace sound::mixer {

struct SoundData;

// Copies built for one sound: [0] at 1/2, [1] at 1/4 of its rate; for playing once or looping.
// Published once each (release store; the audio thread reads with acquire loads), freed with the
// sound, which is never freed on the audio thread.
class LowerRateCopies {
  public:
    LowerRateCopies() = default;
    LowerRateCopies(const LowerRateCopies&) = delete;
    LowerRateCopies& operator=(const LowerRateCopies&) = delete;
    ~LowerRateCopies();

    static constexpr int kFactors[2] = {2, 4};

    // Any thread: the copy, or nullptr while it is not built.
    const SoundData* Get(int index, bool looping) const noexcept {
        return copies_[index][looping ? 1 : 0].load(std::memory_order_acquire);
    }
    // Control side: publishes a built copy; false (and the copy is dropped) when one was already
    // there.
    bool Publish(int index, bool looping, std::unique_ptr<SoundData> copy) noexcept;

  private:
    std::atomic<const SoundData*> copies_[2][2] = {};
};

// The copy of sound at 1/factor of its rate (factor 2 or 4). Throws SoundBudgetExceeded past
// the budget, std::bad_alloc when the system has no memory.
std::unique_ptr<SoundData> MakeLowerRateCopy(const SoundData& sound, int factor, bool looping);

}  // namespace sound::mixer
