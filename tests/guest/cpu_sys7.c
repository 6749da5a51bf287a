/* SYSCALL 7 with no exception handler installed: the run must end in a crash report. */
#include "cpu_kit.h"

int main(void) {
    do_syscall(7, 0);
    return 0;
}
