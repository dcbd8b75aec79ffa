// The process's resident memory, for tests and benchmarks that watch it.
#pragma once

namespace test_support {

// VmRSS of /proc/self/status, in kB; 0 when it cannot be read.
long ResidentKb();

// VmHWM of /proc/self/status, the peak of VmRSS, in kB; 0 when it cannot be read.
long PeakResidentKb();
// Sets the peak back to the resident memory now (writes 5 to /proc/self/clear_refs); false when
// the kernel does not let it.
bool ResetPeakResident();

}  // namespace test_support
