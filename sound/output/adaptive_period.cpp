#include "sound/output/adaptive_period.h"

#include <algorithm>
#include <iterator>

namespace sound::output {

void CycleWatch::Reset() {
    callbacks_ = 0;
    recentFilled_ = 0;
    nextRecent_ = 0;
    misses_.store(0, std::memory_order_relaxed);
    lateByAQuarter_.store(0, std::memory_order_relaxed);
    lateByAHalf_.store(0, std::memory_order_relaxed);
}

void CycleWatch::OnCallback(int frames, int32_t rate, AudioClock::time_point now) noexcept {
    if (rate <= 0)
        return;
    if (callbacks_ < kSettlingCallbacks) {
        ++callbacks_;
        start_ = now;
        framesSinceStart_ = 0;
        return;
    }
    const auto nsOf = [rate](int64_t frameCount) {
        return frameCount / rate * 1'000'000'000 + frameCount % rate * 1'000'000'000 / rate;
    };
    const int64_t behind =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count() -
        nsOf(framesSinceStart_);
    framesSinceStart_ += frames;
    // Late against the last callbacks, so that a stream that settles a little further behind
    // its clock is late only for as long as they remember it.
    const int64_t late =
        behind - (recentFilled_ == kRecent
                      ? *std::min_element(std::begin(behindNs_), std::end(behindNs_))
                      : behind);
    behindNs_[nextRecent_] = behind;
    nextRecent_ = (nextRecent_ + 1) % kRecent;
    const int64_t sustained = *std::min_element(std::begin(behindNs_), std::end(behindNs_));
    if (recentFilled_ < kRecent) {
        if (++recentFilled_ == kRecent)
            floorNs_ = sustained;
        return;
    }
    const int64_t periodNs = nsOf(frames);
    // Single writer: a load and a store need no read-modify-write.
    const auto count = [](std::atomic<int>& counter) {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    };
    if (late > periodNs / 4)
        count(lateByAQuarter_);
    if (late > periodNs / 2)
        count(lateByAHalf_);
    if (sustained - floorNs_ > periodNs / 2) {
        count(misses_);
        floorNs_ = sustained;
    } else {
        floorNs_ = std::min(floorNs_ + periodNs * kDriftAllowancePpm / 1'000'000, sustained);
    }
}

AdaptivePeriod::AdaptivePeriod(int32_t shortestFrames, int32_t longestFrames)
    : shortest_(std::min(shortestFrames, longestFrames)),
      longest_(longestFrames),
      period_(longestFrames) {}

int32_t AdaptivePeriod::PeriodForOpen(AudioClock::time_point now) {
    if (growNow_ || grow_) {
        period_ = std::min(2 * period_, longest_);
        proofNeeded_ = std::min<AudioClock::duration>(2 * proofNeeded_, kLongestProof);
        proven_ = {};
        missesKept_ = 0;
    } else if (shrink_ && period_ > shortest_) {
        period_ = std::max(period_ / 2, shortest_);
        proven_ = {};
        missesKept_ = 0;
    }
    growNow_ = grow_ = shrink_ = false;
    missesSeen_ = lateByAQuarterSeen_ = lateByAHalfSeen_ = 0;
    lastWatch_ = now;
    return period_;
}

void AdaptivePeriod::KeepPeriod(int32_t period, AudioClock::time_point now,
                                const CycleWatch& cycles) {
    period_ = period;
    growNow_ = grow_ = shrink_ = false;
    proven_ = {};
    missesSeen_ = cycles.Misses();
    lateByAQuarterSeen_ = cycles.LateByAQuarter();
    lateByAHalfSeen_ = cycles.LateByAHalf();
    lastWatch_ = now;
}

AdaptivePeriod::Move AdaptivePeriod::Watch(AudioClock::time_point now, const CycleWatch& cycles) {
    constexpr int kKept = kMissesToGrow - 1;
    for (const int misses = cycles.Misses(); missesSeen_ < misses; ++missesSeen_) {
        if (missesKept_ == kKept && now - misses_[kKept - 1] <= kRepeatWithin)
            growNow_ = true;
        std::copy_backward(misses_, misses_ + kKept - 1, misses_ + kKept);
        misses_[0] = now;
        missesKept_ = std::min(missesKept_ + 1, kKept);
    }
    if (const int late = cycles.LateByAHalf(); late != lateByAHalfSeen_) {
        lateByAHalfSeen_ = late;
        grow_ = true;
    }
    if (const int late = cycles.LateByAQuarter(); late != lateByAQuarterSeen_) {
        lateByAQuarterSeen_ = late;
        proven_ = {};
        shrink_ = false;
    } else {
        proven_ += now - lastWatch_;
        shrink_ = shrink_ || proven_ >= proofNeeded_;
    }
    lastWatch_ = now;
    if (period_ >= longest_)
        growNow_ = grow_ = false;  // as long as it can be
    if (growNow_)
        return Move::Now;
    if (grow_ || (shrink_ && period_ > shortest_))
        return Move::WhenQuiet;
    return Move::Stay;
}

}  // namespace sound::output
