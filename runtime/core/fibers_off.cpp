// Guest threads never run on fibers in this build: the running fiber is always the emulation
// thread's own context.
#include "psx/fibers.h"

void* psx_fiber_current() {
    static int thread_context;
    return &thread_context;
}
