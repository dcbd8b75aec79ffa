// Whether an output's renders still come. Some servers never say they went away or hung (SDL
// 2.26's PipeWire driver, a PulseAudio server that stopped answering): their requests just stop.
// The audio thread counts each render; the service thread, asking often, learns when none has
// come for kSilentLimit: fifty periods and more, far beyond a stall of a busy machine, which would
// be heard anyway; a wrong guess costs only a reopen. Relaxed: the count is its own only datum.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sound::device_objects {

class ProgressWatch {
  public:
    static constexpr std::chrono::seconds kSilentLimit{1};

    // Audio thread. Never blocks.
    void Count() noexcept { renders_.fetch_add(1, std::memory_order_relaxed); }

    // Service thread: the renders are to come from now on (the output just started).
    void WatchFromNow() {
        seen_ = renders_.load(std::memory_order_relaxed);
        lastProgress_ = std::chrono::steady_clock::now();
    }
    // Service thread: no render came for kSilentLimit.
    bool Stalled() {
        const uint64_t renders = renders_.load(std::memory_order_relaxed);
        const auto now = std::chrono::steady_clock::now();
        if (renders != seen_) {
            seen_ = renders;
            lastProgress_ = now;
            return false;
        }
        return now - lastProgress_ > kSilentLimit;
    }

  private:
    std::atomic<uint64_t> renders_{0};
    uint64_t seen_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
};

}  // namespace sound::device_objects
