/* System calls 1 and 2 (critical sections), served natively or raised into our own vector. */
#include "cpu_kit.h"

int main(void) {
    install_vector(exc_handler);
    exc_log[3] = 0;
    set_sr(0x401);
    mb_put(do_syscall(1, 0)); /* 0: v0 = old IEc */
    mb_put(get_sr() & 0x401); /* 1 */
    mb_put(do_syscall(1, 0)); /* 2 */
    set_sr(0);
    do_syscall(2, 0);
    mb_put(get_sr() & 0x401);       /* 3 */
    mb_put(exc_log[3]);             /* 4: handler runs */
    mb_put((exc_log[0] >> 2) & 31); /* 5: ExcCode of the last one */
    set_sr(0);
    return 0;
}
