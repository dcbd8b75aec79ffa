// The lock of a library's event loop that runs on a thread of its own (libpulse's threaded main
// loop, PipeWire's thread loop), held for a scope. The loop's thread runs every callback with it
// held; the control side holds it for every call on the loop's objects. Taking it waits for at
// most one callback in progress.
#pragma once

#include <chrono>
#include <thread>

namespace sound::output {

template <typename Loop>
class LoopLock {
  public:
    using Call = void (*)(Loop*);

    LoopLock(Loop* loop, Call lock, Call unlock) : loop_(loop), lock_(lock), unlock_(unlock) {
        lock_(loop_);
    }
    ~LoopLock() { unlock_(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

    // Until done() or the limit, false at the limit. The loop's callbacks bring what is waited
    // for, and they run with the lock held: it is given back between looks.
    template <typename Done>
    bool WaitFor(Done done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            unlock_(loop_);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            lock_(loop_);
        }
        return true;
    }

  private:
    Loop* const loop_;
    const Call lock_;
    const Call unlock_;
};

}  // namespace sound::output
