// The benchmarks' way of running a probe program of this folder: what it prints, and whether it
// ended with status 0.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sound/sound_bank.h"

namespace bench_support {

struct ProbeOutput {
    std::string printed;
    bool succeeded = false;
};

// Runs the probe `which` (a program beside this one) offscreen, with the environment variables
// given set in it, and waits for its end.
inline ProbeOutput RunProbe(const char* which,
                            const std::vector<std::pair<const char*, const char*>>& environment) {
    const std::string probe = sound::RunningProgramFolder() + "/" + which;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const auto& [name, value] : environment)
            setenv(name, value, 1);
        execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    ProbeOutput output;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.printed.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    output.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

}  // namespace bench_support
