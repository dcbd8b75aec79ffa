// The process's resident memory, for tests and benchmarks that watch it.
#pragma once

namespace test_support {

// VmRSS of /proc/self/status, in kB; 0 when it cannot be read.
long ResidentKb();

}  // namespace test_support
