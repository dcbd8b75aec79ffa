// The period of an output whose period is the server's whole buffer for it (SDL2's PipeWire
// driver, where it is the graph's quantum): a short period is heard soonest, but an audio thread
// kept from running for longer than a period (on a machine busy compiling) misses a cycle of the
// server's, which plays silence in its place. So the output opens with the shortest period and
// asks to be opened again with twice the period (up to the longest) once it has missed a cycle.
// Each later open with none missed for kShrinkAfter halves it again: opens come after the output
// closed for quiet or was lost, so the change is never heard.
//
// A missed cycle is a callback that never comes: the callbacks fall behind the clock they keep
// by a period and stay there. The server's own jitter (callbacks 1.5 periods apart, then closer,
// even on an idle machine) comes and goes, and a sound card's clock drifts from the system's by
// less than kDriftAllowance; neither counts.
//
// Threads: OnCallback on the audio thread; the rest on the control side, PeriodForOpen only while
// no audio thread runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sound::mixer {

class AdaptivePeriod {
  public:
    using Clock = std::chrono::steady_clock;

    AdaptivePeriod(int32_t shortestFrames, int32_t longestFrames);

    // The period to open with: doubled when a callback came late since the last open, halved
    // when none has for kShrinkAfter.
    int32_t PeriodForOpen(Clock::time_point now);
    // Audio thread: a callback for frames at rate begins at now. Never blocks.
    void OnCallback(int frames, int32_t rate, Clock::time_point now) noexcept;
    // A cycle was missed and a longer period is there to take: open the output again.
    bool WantsLongerPeriod() const noexcept;

    int32_t Period() const { return period_; }

    // The first callbacks of a new output come as the server starts its stream, not on its clock.
    static constexpr int kSettlingCallbacks = 16;
    static constexpr std::chrono::seconds kShrinkAfter{60};
    static constexpr int64_t kDriftAllowancePpm = 1000;

  private:
    const int32_t shortest_;
    const int32_t longest_;
    int32_t period_;
    Clock::time_point lastLate_{};  // or the first open
    bool opened_ = false;

    // The audio thread's: how far behind the clock the callbacks are, over the last kRecent.
    static constexpr int kRecent = 4;
    int callbacks_ = 0;
    Clock::time_point start_{};
    int64_t framesSinceStart_ = 0;
    int64_t behindNs_[kRecent] = {};
    int recentFilled_ = 0;
    int nextRecent_ = 0;
    int64_t floorNs_ = 0;  // behind by at least this much all along, give or take drift
    std::atomic<bool> late_{false};
};

}  // namespace sound::mixer
