// A library's event loop on a thread of its own (libpulse's threaded main loop, PipeWire's thread
// loop), owned: its thread stops and the loop goes with its owner. The loop's thread runs every
// callback with the loop's lock held; the control side holds it (Locked) for every call on the
// loop's objects, never while the loop stops. Taking it waits for at most one callback.
#pragma once

#include <chrono>
#include <thread>

namespace sound::output {

template <typename Loop>
class LoopThread {
  public:
    // The library's calls on its loop (opened at run time).
    struct Calls {
        int (*start)(Loop*);
        void (*stop)(Loop*);
        void (*destroy)(Loop*);
        void (*lock)(Loop*);
        void (*unlock)(Loop*);
    };

    class Lock {
      public:
        explicit Lock(const LoopThread& loop) : loop_(loop) { loop_.calls_.lock(loop_.loop_); }
        ~Lock() { loop_.calls_.unlock(loop_.loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        // Until done() or the limit, false at the limit. The loop's callbacks bring what is
        // waited for, and they run with the lock held: it is given back between looks.
        template <typename Done>
        bool WaitFor(Done done, std::chrono::milliseconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!done()) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                loop_.calls_.unlock(loop_.loop_);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                loop_.calls_.lock(loop_.loop_);
            }
            return true;
        }

      private:
        const LoopThread& loop_;
    };

    LoopThread() = default;
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread() {
        if (loop_ != nullptr) {
            calls_.stop(loop_);
            calls_.destroy(loop_);
        }
    }

    // Takes the loop just made (null when it could not be) and starts its thread; false when none
    // runs.
    bool Start(Loop* loop, const Calls& calls) {
        loop_ = loop;
        calls_ = calls;
        return loop_ != nullptr && calls_.start(loop_) >= 0;
    }
    Loop* get() const { return loop_; }
    Lock Locked() const { return Lock(*this); }

  private:
    Loop* loop_ = nullptr;
    Calls calls_{};
};

}  // namespace sound::output
