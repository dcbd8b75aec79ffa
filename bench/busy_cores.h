// A busy loop on every core this process may run on, for as long as the object lives: the load
// under which a benchmark measures dropouts.
#pragma once

#include <sched.h>
#include <signal.h>
#include <spawn.h>

#include <vector>

#include "bench/child_process.h"

namespace bench_support {

class BusyCores {
  public:
    BusyCores() {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        sched_getaffinity(0, sizeof cpus, &cpus);
        // Spawned, not forked: a fork copies this process's page tables under its memory lock,
        // which stalls the player's audio thread here for milliseconds, as no other program's
        // would be. Without this process's descriptors: a child holding the player's connection
        // to the sound server would keep a stream the player closed alive in the server's graph,
        // stalled, and the graph silent with it.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        for (int i = 0; i < CPU_COUNT(&cpus); ++i) {
            const pid_t pid = Spawn({"/bin/sh", "-c", "while :; do :; done"}, &actions);
            if (pid > 0)
                pids_.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BusyCores() {
        for (pid_t& pid : pids_)
            EndProcess(pid, SIGKILL);
    }
    size_t Count() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

}  // namespace bench_support
