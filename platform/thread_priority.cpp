#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

void lower_current_thread_priority() {
    // On Linux a nice value set for a thread id applies to that thread alone.
    const pid_t tid = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 1);
}

bool request_short_slice_current_thread(uint32_t slice_us) {
    // The kernel's sched_attr, which the C library does not declare; for SCHED_OTHER its runtime is
    // the slice.
    struct {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    errno = 0;
    attr.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (attr.nice == -1 && errno != 0) return false;
    attr.runtime = uint64_t(slice_us) * 1000u;
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace platform
