// Whether an output's audio thread may call the renderer, switched by the control side: once
// Close returns, no render is running and none will start until Open. The audio thread never
// waits; the control side waits for at most the one render in progress.
#pragma once

#include <atomic>
#include <thread>

namespace sound::output {

class RenderGate {
  public:
    // Audio thread: true when it may render now; then Leave when done.
    bool Enter() noexcept {
        rendering_.store(true, std::memory_order_seq_cst);
        if (open_.load(std::memory_order_seq_cst))
            return true;
        rendering_.store(false, std::memory_order_release);
        return false;
    }
    void Leave() noexcept { rendering_.store(false, std::memory_order_release); }

    // Control side.
    void Open() noexcept { open_.store(true, std::memory_order_seq_cst); }
    void Close() noexcept {
        open_.store(false, std::memory_order_seq_cst);
        // Either the audio thread saw it closed, or it said it was rendering before it looked.
        while (rendering_.load(std::memory_order_seq_cst))
            std::this_thread::yield();
    }
    bool IsOpen() const noexcept { return open_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> open_{false};
    std::atomic<bool> rendering_{false};
};

}  // namespace sound::output
