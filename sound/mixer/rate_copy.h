// Copies of a sound at other rates, made once it plays at a step where the mixer's kernels on the
// sound itself would fall short of the band:
// - at twice its rate, for a sound played slower than the device's rate (step below 1). On the
//   copy the sound's band fills only the lower half, so a short kernel with a wide transition
//   (resampler.h) keeps every image of it down, up to the band's top: on the sound itself the
//   image of a tone at 0.49 of its rate lies only 0.02 beside it.
// - at lower rates (a ladder from 3/4 to 1/4), for a sound played faster than 4/3 of the device's
//   rate: the copy at num/den serves the steps from den/num to the next rung, where it plays at
//   a step from 1 to 4/3. What keeps the top of the band clean there (what lies from 0.5 of the
//   device's rate up, folding into it) is a kernel whose length grows with the step (120 taps
//   per unit of step); on the copies it stays at 160 or fewer.
// libsoxr (HQ) makes the copy; its delay is taken out, so that frame k of a copy at num/den of
// the rate lies exactly at frame k x den / num of the sound.
//
// A copy for a sound played once holds the sound's ringing into the padding on both sides and
// ends where the sound does, rounded up. A copy for a looping sound is made from the sound
// repeated without end, so that its end joins its start: it spans as many repeats of the sound
// as make a whole number of its frames (one when the sound's length is a multiple of den).
//
// Built off the audio thread (it allocates, and takes tens of milliseconds for a sound of some
// seconds); its memory is a SampleBuffer's, counted against the sound memory budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace sound::mixer {

struct SoundData;

// Frames of the copy per frame of the sound: num / den.
struct CopyRatio {
    int64_t num, den;
};

// Copies built for one sound, at each of kRatios; for playing once or looping. Published once
// each (release store; the audio thread reads with acquire loads), freed with the sound, which
// is never freed on the audio thread.
class RateCopies {
  public:
    RateCopies() = default;
    RateCopies(const RateCopies&) = delete;
    RateCopies& operator=(const RateCopies&) = delete;
    ~RateCopies();

    static constexpr int kDouble = 0, kThreeQuarters = 1, kTwoThirds = 2, kHalf = 3, kTwoFifths = 4,
                         kThird = 5, kQuarter = 6, kCount = 7;
    static constexpr CopyRatio kRatios[kCount] = {{2, 1}, {3, 4}, {2, 3}, {1, 2},
                                                  {2, 5}, {1, 3}, {1, 4}};
    // The copy that serves a sound playing at frequency on a device of deviceRate: kDouble below
    // step 1, the lowest rung at or below the step above 4/3, -1 (the sound itself) between.
    static int Serving(int64_t frequency, int64_t deviceRate) noexcept {
        if (frequency < deviceRate)
            return kDouble;
        for (int index = kCount; --index > kDouble;) {
            if (frequency * kRatios[index].num >= kRatios[index].den * deviceRate)
                return index;
        }
        return -1;
    }
    // The next rung below a copy for a sound played faster (the copy at the next higher rate, or
    // -1: the sound itself), for a step whose own copy is not built yet.
    static int Below(int index) noexcept { return index > kThreeQuarters ? index - 1 : -1; }
    // Longer sounds (over about three minutes at 44.1 kHz) get no copy at twice their rate, which
    // would take 128 MB or more: they play from themselves, their images at the top of the band
    // less far down (a tone at 0.49 of the lower rate: 48 dB below it instead of 106).
    static constexpr int64_t kMaxDoubledFrames = int64_t{1} << 23;

    // Any thread: the copy, or nullptr while it is not built.
    const SoundData* Get(int index, bool looping) const noexcept {
        return copies_[index][looping ? 1 : 0].load(std::memory_order_acquire);
    }
    // Control side: publishes a built copy; false (and the copy is dropped) when one was already
    // there.
    bool Publish(int index, bool looping, std::unique_ptr<SoundData> copy) noexcept;

  private:
    std::atomic<const SoundData*> copies_[kCount][2] = {};
};

// The copy of sound at ratio x its rate. Throws SoundBudgetExceeded past the budget,
// std::bad_alloc when the system has no memory.
std::unique_ptr<SoundData> MakeRateCopy(const SoundData& sound, CopyRatio ratio, bool looping);

}  // namespace sound::mixer
