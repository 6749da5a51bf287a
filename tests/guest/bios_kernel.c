/* Reports the kernel the host boot built: table sizes, the boot argument and the boot stack. */
#include "guest.h"

int main(void) {
    volatile u32 here = 0;
    u32 stack = 0x801FE000u;
    mb_put(IO32(0x80000114) / 192);       /* TCB count */
    mb_put(IO32(0x80000124) / 28);        /* EvCB count */
    mb_put(IO32(0x80000180));             /* first bytes of the BOOT argument */
    mb_put(stack - (u32)&here < 0x100);   /* running on SYSTEM.CNF's STACK */
    mb_put(IO32(IO32(IO32(0x80000108)))); /* the current TCB is live */
    return 0;
}
