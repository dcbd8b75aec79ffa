#include "sound/output/memory_lock.h"

#include <link.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

namespace sound::output {

namespace {

bool MayLockWithoutLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

// What the audio thread runs, most needed first, by the start of a library's file name; the
// program itself (the loader's first object, without a name) comes before all.
constexpr std::array<std::string_view, 10> kAudioPathLibraries = {
    "libSDL2-2.0.so", "libpulse.so", "libpulsecommon", "libpipewire-0.3.so", "libspa-",
    "libc.so",        "libm.so",     "libstdc++.so",   "libgcc_s.so",        "ld-linux",
};

struct Segment {
    size_t rank = 0;
    uintptr_t begin = 0;
    size_t length = 0;
};

struct LoadedObjects {
    std::vector<Segment> readOnly;
    unsigned long long adds = 0;  // objects the loader has loaded so far
};

int CollectSegment(dl_phdr_info* info, size_t, void* data) {
    auto& objects = *static_cast<LoadedObjects*>(data);
    objects.adds = info->dlpi_adds;
    const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const std::string_view file = path.substr(path.find_last_of('/') + 1);
    size_t rank = 0;  // the program
    if (!path.empty()) {
        rank = 1;
        while (rank <= kAudioPathLibraries.size() &&
               !file.starts_with(kAudioPathLibraries[rank - 1]))
            ++rank;
        if (rank > kAudioPathLibraries.size())
            return 0;
    }
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0)
            continue;
        const uintptr_t begin = (info->dlpi_addr + header.p_vaddr) & ~(page - 1);
        const uintptr_t end =
            (info->dlpi_addr + header.p_vaddr + header.p_memsz + page - 1) & ~(page - 1);
        objects.readOnly.push_back({rank, begin, end - begin});
    }
    return 0;
}

// VmLck of /proc/self/status in bytes; -1 when unreadable.
long long LockedBytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    long long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmLck: %lld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

PagesKept LockAudioPath(bool withoutLimit) {
    static unsigned long long lockedAdds = 0;  // the loader's count at the last lock
    static std::vector<uintptr_t> lockedBegins;
    const auto kept = [] {
        return lockedBegins.empty() ? PagesKept::kNone : PagesKept::kAudioPath;
    };
    LoadedObjects objects;
    dl_iterate_phdr(CollectSegment, &objects);
    if (objects.adds == lockedAdds)
        return kept();
    lockedAdds = objects.adds;
    long long room = std::numeric_limits<long long>::max();
    if (!withoutLimit) {
        rlimit limit{};
        const long long locked = LockedBytes();
        if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || locked < 0)
            return kept();
        if (limit.rlim_cur != RLIM_INFINITY)
            room = (static_cast<long long>(limit.rlim_cur) - locked) / 4 * 3;
    }
    std::stable_sort(objects.readOnly.begin(), objects.readOnly.end(),
                     [](const Segment& a, const Segment& b) { return a.rank < b.rank; });
    for (const Segment& segment : objects.readOnly) {
        if (std::find(lockedBegins.begin(), lockedBegins.end(), segment.begin) !=
                lockedBegins.end() ||
            static_cast<long long>(segment.length) > room)
            continue;
        if (mlock2(reinterpret_cast<void*>(segment.begin), segment.length, MLOCK_ONFAULT) == 0) {
            room -= static_cast<long long>(segment.length);
            lockedBegins.push_back(segment.begin);
        }
    }
    return kept();
}

}  // namespace

PagesKept KeepPagesInMemoryWherePermitted() {
    return LockAudioPath(MayLockWithoutLimit());
}

}  // namespace sound::output
