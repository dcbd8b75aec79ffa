// The period of an output whose period is the server's whole buffer for it (SDL2's PipeWire
// driver, where it is the graph's quantum): a short period is heard soonest, but an audio thread
// kept from running for longer than a period (on a machine busy compiling) misses a cycle of the
// server's, which plays silence in its place. So the output opens with the shortest period and,
// once a MissedCycles has seen it miss kMissesToGrow cycles within kRepeatWithin, opens again with
// twice the period (up to the longest). Fewer misses are left alone: on a machine busy compiling
// a miss at 256 frames was a gap of 6 ms, at most two a minute, and a move to a longer period is
// itself a gap of about one new period (11 ms to 512 frames, 22 ms to 1024). Each later open
// with none missed for kShrinkAfter halves the period again: those opens come after the output
// closed for quiet or was lost, so the change is never heard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sound::mixer {

using AudioClock = std::chrono::steady_clock;

// Whether an output has missed a cycle: a callback that never came, so the callbacks fall
// behind the clock they keep by a period and stay there. The server's own jitter (callbacks 1.5
// periods apart, then closer, even on an idle machine) comes and goes, and a sound card's clock
// drifts from the system's by less than kDriftAllowancePpm; neither counts.
//
// Threads: OnCallback on the output's audio thread; Missed on any; Reset while no callback runs.
class MissedCycles {
  public:
    void Reset();
    // A callback for frames at rate begins at now. Never blocks.
    void OnCallback(int frames, int32_t rate, AudioClock::time_point now) noexcept;
    // Cycles missed since the Reset.
    int Misses() const noexcept { return misses_.load(std::memory_order_relaxed); }

    // The first callbacks of a new output come as the server starts its stream, not on its clock.
    static constexpr int kSettlingCallbacks = 16;
    static constexpr int64_t kDriftAllowancePpm = 1000;

  private:
    // How far behind the clock the callbacks are, over the last kRecent.
    static constexpr int kRecent = 4;
    int callbacks_ = 0;
    AudioClock::time_point start_{};
    int64_t framesSinceStart_ = 0;
    int64_t behindNs_[kRecent] = {};
    int recentFilled_ = 0;
    int nextRecent_ = 0;
    int64_t floorNs_ = 0;  // behind by at least this much all along, give or take drift
    std::atomic<int> misses_{0};
};

// The period to open with. Control side only.
class AdaptivePeriod {
  public:
    AdaptivePeriod(int32_t shortestFrames, int32_t longestFrames);

    // The period for an output about to open: twice the last when ShouldGrow said so since.
    int32_t PeriodForOpen(AudioClock::time_point now);
    // Watching the open output, which has missed misses cycles since it opened: whether it should
    // open again with a longer period.
    bool ShouldGrow(AudioClock::time_point now, int misses);
    int32_t Period() const { return period_; }

    static constexpr int kMissesToGrow = 3;
    static constexpr std::chrono::seconds kRepeatWithin{60};
    static constexpr std::chrono::seconds kShrinkAfter{60};

  private:
    const int32_t shortest_;
    const int32_t longest_;
    int32_t period_;
    bool opened_ = false;
    bool grow_ = false;
    int missesSeen_ = 0;  // of the open output
    // The times of the last misses since the period last changed, the latest at [0].
    AudioClock::time_point misses_[kMissesToGrow - 1]{};
    int missesKept_ = 0;
    AudioClock::time_point lastMiss_{};  // or the last change of period, or the first open
};

}  // namespace sound::mixer
