#include "sound/output/pulse_buffer_length.h"

#include <algorithm>

namespace sound::output {

PulseBufferLength::PulseBufferLength(const PulseOutputOptions& options)
    : shortestMs_(options.bufferMs),
      longestMs_(options.longestBufferMs),
      bufferMs_(options.bufferMs) {}

bool PulseBufferLength::Wake(Clock::time_point now) {
    const int32_t margin = std::min(kStartMarginFactor * shortestMs_, longestMs_);
    if (!startMargin_)
        settledBufferMs_ = bufferMs_;
    const bool longer = bufferMs_ < margin;
    if (longer)
        bufferMs_ = margin;
    startMargin_ = true;
    lastChange_ = now;
    return longer;
}

bool PulseBufferLength::Tend(Clock::time_point now, uint64_t underflows) {
    int32_t wanted = bufferMs_;
    if (underflows != underflowsSeen_) {
        underflowsSeen_ = underflows;
        if (now - lastChange_ > kUnderflowBurst)
            wanted = std::min(2 * bufferMs_, longestMs_);
        lastTrouble_ = now;
        startMargin_ = false;
    } else if (startMargin_) {
        if (now - lastChange_ > kCalmAfterStart) {
            startMargin_ = false;
            wanted = settledBufferMs_;
        }
    } else if (bufferMs_ > shortestMs_ && now - lastTrouble_ > kCalmBeforeShrinking &&
               now - lastChange_ > kCalmBeforeShrinking) {
        wanted = std::max(bufferMs_ / 2, shortestMs_);
    }
    if (wanted == bufferMs_)
        return false;
    bufferMs_ = wanted;
    lastChange_ = now;
    return true;
}

}  // namespace sound::output
