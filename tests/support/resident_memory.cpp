/*
 * Reads the process's memory figures from Linux's /proc and resets the recorded peak.
 */
#include "tests/support/resident_memory.h"

#include <fstream>
#include <string>

namespace test_support {

namespace {

// The kB of one "Name:" line of /proc/self/status.
long StatusKb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // stol skips the blanks after the name and stops at the unit.
        if (line.rfind(name, 0) == 0)
            return std::stol(line.substr(name.size()));
    }
    return 0;
}

}  // namespace

long ResidentKb() {
    return StatusKb("VmRSS:");
}

long PeakResidentKb() {
    return StatusKb("VmHWM:");
}

bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The buffered write reaches the kernel here, so a refusal shows in fail() only afterwards.
    clear.close();
    return !clear.fail();
}

}  // namespace test_support
