// Copies of a sound at other rates, made once it plays at a step where they are cheaper to play
// than the sound itself, as cleanly (docs/resampling.md has the scheme and its figures):
// - at its own rate, filtered, one for each band of steps from 1 to 4/3 (kFilteredEdges): low-
//   passed where nothing can fold into the device's band at the band's highest step, so that the
//   kernel that plays it only has to keep the copy's images down;
// - at lower rates (a ladder from 3/4 to 1/4), for a sound played faster than 4/3 of the device's
//   rate: the copy at num/den serves the steps from den/num to the next rung, where it plays at
//   a step from 1 to 4/3.
//
// libsoxr (HQ) makes the copies at other rates; its delay is taken out, so that frame k of a copy
// at num/den of the rate lies exactly at frame k x den / num of the sound. The filtered copies are
// a plain convolution with a symmetric (odd, linear-phase) Kaiser-windowed sinc centred on each
// frame: frame k of the copy lies at frame k of the sound.
//
// A copy for a sound played once holds the sound's ringing into the padding on both sides and
// ends where the sound does, rounded up. A copy for a looping sound is made from the sound
// repeated without end, so that its end joins its start: it spans as many repeats of the sound
// as make a whole number of its frames (one when the sound's length is a multiple of den).
//
// Built off the audio thread (it allocates, and takes tens of milliseconds for a sound of some
// seconds); its memory is a SampleBuffer's, counted as a copy against the sound memory budget
// (sample_buffer.h: copies give way to the user's sounds).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "sound/resampling/copy_readers.h"

namespace sound::decoding {
struct SoundData;
}  // namespace sound::decoding

namespace sound::resampling {

// Frames of the copy per frame of the sound: num / den.
struct CopyRatio {
    int64_t num, den;
};

// Copies built for one sound, at each of kRatios; for playing once or looping. Published once
// each (a compare-exchange that releases the built copy, acq_rel); the audio thread reads them
// with sequentially consistent loads, which acquire it and order the load against the readers'
// count (copy_readers.h). Freed with the sound, which is never freed on the audio thread, or
// taken out once no Render has read them for a while and freed once no Render can.
class RateCopies {
  public:
    RateCopies() = default;
    RateCopies(const RateCopies&) = delete;
    RateCopies& operator=(const RateCopies&) = delete;
    ~RateCopies();

    static constexpr int kThreeQuarters = 0, kTwoThirds = 1, kHalf = 2, kTwoFifths = 3, kThird = 4,
                         kQuarter = 5, kFirstFiltered = 6, kFilteredCount = 9,
                         kCount = kFirstFiltered + kFilteredCount;
    static constexpr CopyRatio kRatios[kCount] = {{3, 4}, {2, 3}, {1, 2}, {2, 5}, {1, 3},
                                                  {1, 4}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                                  {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
    // The steps the filtered copy kFirstFiltered + k serves: above kFilteredEdges[k] (from it, but
    // for the first: step 1 itself is the sound) up to kFilteredEdges[k + 1]. The first band is
    // the widest, as its kernel's length is set by the band's width (its images lie closest to
    // its band), and a step just above 1 is where the kernels must be cheapest; the others about
    // 3 % wide, where the copy loses what lies above 0.485 of the device's rate at the lowest.
    static constexpr CopyRatio kFilteredEdges[kFilteredCount + 1] = {
        {28, 28}, {30, 28}, {31, 28}, {32, 28}, {33, 28},
        {34, 28}, {35, 28}, {36, 28}, {37, 28}, {4, 3}};
    static double LowStep(int index) noexcept {
        return Step(kFilteredEdges[index - kFirstFiltered]);
    }
    static double HighStep(int index) noexcept {
        return Step(kFilteredEdges[index - kFirstFiltered + 1]);
    }
    static bool Filtered(int index) noexcept { return index >= kFirstFiltered; }
    // A filtered copy and the kernel that plays it keep tones to this fraction of the device's
    // rate flat at a band's lowest step, and what they stop this far down.
    static constexpr double kFilteredPassEdge = 0.45;
    static constexpr double kFilteredStopbandDb = 115.0;

    // The copy that serves a sound playing at frequency on a device of deviceRate: the filtered
    // copy for its band up to 4/3, the lowest rung of the ladder at or below the step above that;
    // -1 (the sound itself) up to step 1, where the sound itself plays as cleanly as a copy at
    // twice its rate would, which would take twice its memory.
    static int Serving(int64_t frequency, int64_t deviceRate) noexcept {
        if (frequency <= deviceRate)
            return -1;
        for (int index = kQuarter + 1; --index >= kThreeQuarters;) {
            if (frequency * kRatios[index].num >= kRatios[index].den * deviceRate)
                return index;
        }
        for (int k = kFilteredCount; --k > 0;) {
            if (frequency * kFilteredEdges[k].den >= kFilteredEdges[k].num * deviceRate)
                return kFirstFiltered + k;
        }
        return kFirstFiltered;
    }
    // Any thread: the copy, or nullptr while it is not built (or taken out: the load is
    // sequentially consistent for the readers' count, copy_readers.h; as cheap as an acquire
    // load on the processors we build for).
    const decoding::SoundData* Get(int index, bool looping) const noexcept {
        return copies_[index][looping ? 1 : 0].load(std::memory_order_seq_cst);
    }
    // Control side: publishes a built copy; false (and the copy is dropped) when one was already
    // there.
    bool Publish(int index, bool looping, std::unique_ptr<decoding::SoundData> copy) noexcept;
    // Audio thread: the copy is read now (tick: CopyClockTick of the Render).
    void MarkRead(int index, bool looping, uint32_t tick) const noexcept {
        sound::resampling::MarkRead(readAt_[index][looping ? 1 : 0], tick);
    }
    // Control side: takes the copy out, for BuryCopy (copy_readers.h), when it is there and no
    // Render has read it for `unread` ticks up to `now`; nullptr otherwise.
    std::unique_ptr<const decoding::SoundData> TakeOutUnread(int index, bool looping, uint32_t now,
                                                             uint32_t unread) noexcept;
    // Floats of frames the published copies hold (their padding aside).
    int64_t SamplesHeld() const noexcept { return samplesHeld_.load(std::memory_order_relaxed); }
    // The floats of frames the copy would hold, before it is made.
    static int64_t SamplesOfCopy(const decoding::SoundData& sound, int index,
                                 bool looping) noexcept;

  private:
    static constexpr double Step(CopyRatio r) noexcept {
        return static_cast<double>(r.num) / static_cast<double>(r.den);
    }
    std::atomic<const decoding::SoundData*> copies_[kCount][2] = {};
    std::atomic<int64_t> samplesHeld_{0};
    mutable std::atomic<uint32_t> readAt_[kCount][2] = {};
};

// The copy of sound at ratio x its rate. Throws SoundBudgetExceeded past the budget,
// std::bad_alloc when the system has no memory.
std::unique_ptr<decoding::SoundData> MakeRateCopy(const decoding::SoundData& sound, CopyRatio ratio,
                                                  bool looping);
// The filtered copy for the steps from lowStep to highStep; the same throws.
std::unique_ptr<decoding::SoundData> MakeFilteredCopy(const decoding::SoundData& sound,
                                                      double lowStep, double highStep,
                                                      bool looping);
// Copy index of RateCopies.
std::unique_ptr<decoding::SoundData> MakeCopy(const decoding::SoundData& sound, int index,
                                              bool looping);

}  // namespace sound::resampling
