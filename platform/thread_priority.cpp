#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void lower_current_thread_priority() {
    // On Linux a nice value set for a thread id applies to that thread alone.
    const pid_t tid = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 1);
}

}  // namespace platform
