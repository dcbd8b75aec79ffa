// How long a buffer the PulseAudio output asks the server for (PulseOutputOptions): short, longer
// for a while after each wake, doubled by a burst of underflows and halved again after a calm
// while. The output asks the server for each new length as it is decided.
//
// Threads: the service thread's only; the underflows it is given are counted on the audio thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "sound/output/native_output.h"

namespace sound::output {

class PulseBufferLength {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PulseBufferLength(const PulseOutputOptions& options);

    int32_t Ms() const { return bufferMs_; }
    // The stream wakes at now: true when the buffer it starts with is another.
    bool Wake(Clock::time_point now);
    // Asked often, with the underflows counted so far: true when the buffer is to change.
    bool Tend(Clock::time_point now, uint64_t underflows);

    // Underflows closer together than this are one burst of load: the buffer doubles once for
    // them.
    static constexpr std::chrono::milliseconds kUnderflowBurst{250};
    // A buffer grown for a load comes down by half after this long without an underflow.
    static constexpr std::chrono::seconds kCalmBeforeShrinking{10};
    // A stream's first moments after it opens or wakes are its riskiest: the server resumes its
    // sink (or has just started), the program's threads are busy with the Play that woke it, and
    // the server's underflow signal comes only once the gap is heard. So each wake starts with
    // this many times the short buffer, back to it after a calm while this long. A Play from
    // quiet is not delayed by it (the wake writes the whole buffer, the Play at its front); a Play
    // while the stream plays within that while is, by the longer buffer.
    static constexpr int32_t kStartMarginFactor = 4;
    static constexpr std::chrono::seconds kCalmAfterStart{2};

  private:
    const int32_t shortestMs_;
    const int32_t longestMs_;
    int32_t bufferMs_;
    bool startMargin_ = false;     // the longer buffer a wake starts with, until calm
    int32_t settledBufferMs_ = 0;  // and the one it then comes back to
    uint64_t underflowsSeen_ = 0;
    Clock::time_point lastChange_{};
    Clock::time_point lastTrouble_{};
};

}  // namespace sound::output
