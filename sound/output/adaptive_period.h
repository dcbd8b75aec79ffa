// The period of an output whose period is the server's whole buffer for it (SDL2's PipeWire
// driver, where it is the graph's quantum): a short period is heard soonest, but an audio thread
// woken later than a period after its cycle began misses that cycle, and the server plays silence
// in its place. How late the audio thread wakes depends on the machine: on bare metal a fraction
// of a millisecond, on a shared virtual machine a good part of a short period even when idle
// (the figures: docs/benchmarks.md).
//
// So the output opens with the longest period and earns each shorter one: once its callbacks have
// come, for kFirstProof of open output in all, never later than the shorter period's margin (half
// of it), it opens again with half the period, at a moment when nothing sounds (the move leaves a
// gap of about one new period). A callback later than half the period it has asks for twice the
// period at the next quiet moment, and each such move back doubles the proof the next shorter
// period needs (up to kLongestProof), so that a period that does not hold is not tried again soon.
// Missed cycles, kMissesToGrow within kRepeatWithin, double the period at once, quiet or not.
//
// The native PipeWire output (pipewire_output.cpp) keeps the same account the other way round: it
// opens with the shortest period, and moves without opening again, by asking the graph for
// another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sound::output {

using AudioClock = std::chrono::steady_clock;

// How an output's callbacks keep the clock they are called on: how many came late (behind the
// clock by more than a quarter or more than half of a period) and how many cycles were missed (a
// callback that never came, so that the callbacks fall behind by a period and stay there). A
// sound card's clock drifts from the system's by less than kDriftAllowancePpm; that is not
// lateness.
//
// Threads: OnCallback on the output's audio thread; the counts on any; Reset while no callback
// runs.
class CycleWatch {
  public:
    void Reset();
    // A callback for frames at rate begins at now. Never blocks.
    void OnCallback(int frames, int32_t rate, AudioClock::time_point now) noexcept;
    // Since the Reset.
    int Misses() const noexcept { return misses_.load(std::memory_order_relaxed); }
    int LateByAQuarter() const noexcept { return lateByAQuarter_.load(std::memory_order_relaxed); }
    int LateByAHalf() const noexcept { return lateByAHalf_.load(std::memory_order_relaxed); }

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
    std::atomic<int> lateByAQuarter_{0};
    std::atomic<int> lateByAHalf_{0};
};

// The period to open with, and when to open again with another. The service thread's only.
class AdaptivePeriod {
  public:
    AdaptivePeriod(int32_t shortestFrames, int32_t longestFrames);

    // The period for an output about to open (the first, or one opened again): the last one, or
    // the one Watch last asked for.
    int32_t PeriodForOpen(AudioClock::time_point now);

    enum class Move { Stay, Now, WhenQuiet };
    // Watching the open output, whose callbacks counted these since it opened: whether it should
    // open again with another period, and when.
    Move Watch(AudioClock::time_point now, const CycleWatch& cycles);
    // The output could not open again with the period PeriodForOpen gave, and plays on with the
    // one it had, whose callbacks counted these: as if it had not asked (a move is asked again
    // only on new evidence).
    void KeepPeriod(int32_t period, AudioClock::time_point now, const CycleWatch& cycles);
    int32_t Period() const { return period_; }

    static constexpr int kMissesToGrow = 3;
    static constexpr std::chrono::seconds kRepeatWithin{60};
    static constexpr std::chrono::seconds kFirstProof{10};
    static constexpr std::chrono::seconds kLongestProof{320};

  private:
    const int32_t shortest_;
    const int32_t longest_;
    int32_t period_;
    bool growNow_ = false;
    bool grow_ = false;
    bool shrink_ = false;
    // Of the open output: the counts seen so far, and when it was last watched.
    int missesSeen_ = 0;
    int lateByAQuarterSeen_ = 0;
    int lateByAHalfSeen_ = 0;
    AudioClock::time_point lastWatch_{};
    // Open output without a callback late by a quarter of the period (half the shorter one's):
    // the proof the shorter one needs.
    AudioClock::duration proven_{};
    AudioClock::duration proofNeeded_ = kFirstProof;
    // The times of the last misses since the period last changed, the latest at [0].
    AudioClock::time_point misses_[kMissesToGrow - 1]{};
    int missesKept_ = 0;
};

}  // namespace sound::output
