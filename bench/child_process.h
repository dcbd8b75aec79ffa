// The benchmarks' clock and the programs they start beside the one measured: the steady clock in
// nanoseconds, a sleep, a program spawned (not forked: a fork copies the parent's page tables under
// its memory lock, which stalls the parent's threads) and ended, a command's output.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench_support {

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void SleepMs(double ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

inline std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The program's pid, 0 when it could not be started.
inline pid_t Spawn(const std::vector<std::string>& args,
                   posix_spawn_file_actions_t* actions = nullptr,
                   const std::vector<std::string>* environment = nullptr) {
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = environment ? Pointers(*environment) : std::vector<char*>{};
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(),
                     environment ? envp.data() : environ) != 0)
        return 0;
    return pid;
}

inline void EndProcess(pid_t& pid, int signal = SIGTERM) {
    if (pid <= 0)
        return;
    kill(pid, signal);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        SleepMs(100);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

inline std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

}  // namespace bench_support
