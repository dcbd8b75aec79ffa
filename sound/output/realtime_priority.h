// Real-time priority for an output's audio thread. The threads the libraries give us run at a
// normal priority (SDL's at nice -20 where permitted), which still leaves them waiting for
// milliseconds behind a busy machine's compilers: long enough for a short server buffer to run
// dry. So each output raises its audio thread, where the system permits it (root, the audio
// group's rtprio), to a real-time priority below the sound servers' own (PulseAudio's is 5,
// PipeWire's 88), not inherited by children.
#pragma once

namespace sound::output {

inline constexpr int kRealtimePriority = 4;

// One per audio thread an output runs on.
class RealtimePriority {
  public:
    // Audio thread: on the first call, raises the calling thread to SCHED_FIFO at
    // kRealtimePriority, unless it already runs under a real-time policy (a server that raised
    // its own thread knows its place better); afterwards nothing. A system call or two that
    // never wait; never allocates.
    void RaiseOnce() noexcept {
        if (raised_)
            return;
        raised_ = true;
        RaiseThisThread();
    }
    // Control side, while no audio thread of this one runs: the next one is raised again.
    void Forget() noexcept { raised_ = false; }

  private:
    static void RaiseThisThread() noexcept;

    bool raised_ = false;
};

}  // namespace sound::output
