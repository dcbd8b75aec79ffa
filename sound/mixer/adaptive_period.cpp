#include "sound/mixer/adaptive_period.h"

#include <algorithm>
#include <iterator>

namespace sound::mixer {

void MissedCycles::Reset() {
    callbacks_ = 0;
    recentFilled_ = 0;
    nextRecent_ = 0;
    misses_.store(0, std::memory_order_relaxed);
}

void MissedCycles::OnCallback(int frames, int32_t rate, AudioClock::time_point now) noexcept {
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
    behindNs_[nextRecent_] = behind;
    nextRecent_ = (nextRecent_ + 1) % kRecent;
    const int64_t sustained = *std::min_element(std::begin(behindNs_), std::end(behindNs_));
    if (recentFilled_ < kRecent) {
        if (++recentFilled_ == kRecent)
            floorNs_ = sustained;
        return;
    }
    const int64_t periodNs = nsOf(frames);
    if (sustained - floorNs_ > periodNs / 2) {
        misses_.fetch_add(1, std::memory_order_relaxed);
        floorNs_ = sustained;
    } else {
        floorNs_ = std::min(floorNs_ + periodNs * kDriftAllowancePpm / 1'000'000, sustained);
    }
}

AdaptivePeriod::AdaptivePeriod(int32_t shortestFrames, int32_t longestFrames)
    : shortest_(std::min(shortestFrames, longestFrames)),
      longest_(longestFrames),
      period_(shortest_) {}

int32_t AdaptivePeriod::PeriodForOpen(AudioClock::time_point now) {
    if (!opened_) {
        opened_ = true;
        lastMiss_ = now;
    } else if (grow_) {
        period_ = std::min(2 * period_, longest_);
        lastMiss_ = now;
        missesKept_ = 0;
    } else if (now - lastMiss_ >= kShrinkAfter && period_ > shortest_) {
        period_ = std::max(period_ / 2, shortest_);
        lastMiss_ = now;  // one step a quiet while
        missesKept_ = 0;
    }
    grow_ = false;
    missesSeen_ = 0;
    return period_;
}

bool AdaptivePeriod::ShouldGrow(AudioClock::time_point now, int misses) {
    constexpr int kKept = kMissesToGrow - 1;
    for (; missesSeen_ < misses; ++missesSeen_) {
        if (missesKept_ == kKept && now - misses_[kKept - 1] <= kRepeatWithin && period_ < longest_)
            grow_ = true;
        std::copy_backward(misses_, misses_ + kKept - 1, misses_ + kKept);
        misses_[0] = now;
        missesKept_ = std::min(missesKept_ + 1, kKept);
        lastMiss_ = now;
    }
    return grow_;
}

}  // namespace sound::mixer
