#include "sound/output/realtime_priority.h"

#include <sched.h>

namespace sound::output {

void RealtimePriority::RaiseThisThread() noexcept {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return;
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    // Refused where not permitted: the thread then plays on at its priority.
    static_cast<void>(sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param));
}

}  // namespace sound::output
