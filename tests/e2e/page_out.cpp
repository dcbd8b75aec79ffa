// Takes pages of another process back as the kernel does when memory runs short: every period,
// MADV_PAGEOUT (through process_madvise) on each of that process's file-backed mappings, which
// drops their pages that no other process maps, to be read from disk again when next touched.
// Usage: page_out <pid> <seconds> <period ms>
// Exits 0 when done, 77 when this kernel or this process may not do it (process_madvise needs
// Linux 5.10 and, for another process, CAP_SYS_NICE), 1 on a usage error or a vanished process.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

namespace {

// 0, 77 or 1 as the program's status.
int PageOutOnce(int pidfd, int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    if (!maps)
        return 1;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device;
        unsigned long inode = 0;
        fields >> range >> permissions >> offset >> device >> inode;
        if (inode == 0)
            continue;  // anonymous memory: without swap there is nowhere to put it
        const size_t dash = range.find('-');
        const unsigned long begin = std::stoul(range.substr(0, dash), nullptr, 16);
        const unsigned long end = std::stoul(range.substr(dash + 1), nullptr, 16);
        iovec region{reinterpret_cast<void*>(begin), end - begin};
        // A locked mapping answers EINVAL: its pages stay, which is what locking is for.
        if (syscall(SYS_process_madvise, pidfd, &region, 1, MADV_PAGEOUT, 0) < 0 &&
            (errno == ENOSYS || errno == EPERM))
            return 77;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: page_out <pid> <seconds> <period ms>\n");
        return 1;
    }
    const int pid = std::atoi(argv[1]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    const std::chrono::milliseconds period(std::atoi(argv[3]));
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        std::perror("pidfd_open");
        return errno == ENOSYS ? 77 : 1;
    }
    while (std::chrono::steady_clock::now() < until) {
        if (const int status = PageOutOnce(pidfd, pid); status != 0)
            return status;
        std::this_thread::sleep_for(period);
    }
    return 0;
}
