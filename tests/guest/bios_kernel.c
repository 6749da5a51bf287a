/* Reports the kernel the host boot built: table sizes, the boot argument and the boot stack; then
 * system calls through the vector stub and the kernel's handler; then the registers at hand-off. */
#include "guest.h"

static u32 sys(u32 code) {
    register u32 a0 __asm__("a0") = code;
    register u32 v0 __asm__("v0") = 0x5A5A;
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0) : "memory");
    return v0;
}

/* A kernel call made the way much game code makes it: JALR to the table address. */
static u32 jalr_a0(u32 fn, u32 arg) {
    register u32 t1 __asm__("t1") = fn;
    register u32 a0 __asm__("a0") = arg;
    register u32 t2 __asm__("t2") = 0xA0;
    register u32 v0 __asm__("v0");
    __asm__ volatile("jalr $t2\n\tnop"
                     : "=r"(v0), "+r"(a0), "+r"(t1), "+r"(t2)
                     :
                     : "ra", "at", "v1", "a1", "a2", "a3", "t0", "t3", "t4", "t5", "t6", "t7", "t8", "t9",
                       "memory");
    return v0;
}

int main(int a0) {
    u32 gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    volatile u32 here = 0;
    u32 stack = 0x801FE000u;
    mb_put(IO32(0x80000114) / 192);       /* TCB count */
    mb_put(IO32(0x80000124) / 28);        /* EvCB count */
    mb_put(IO32(0x80000180));             /* first bytes of the BOOT argument */
    mb_put(stack - (u32)&here < 0x100);   /* running on SYSTEM.CNF's STACK */
    mb_put(IO32(IO32(IO32(0x80000108)))); /* the current TCB is live */
    /* A syscall with a code above 3 delivers the syscall event and returns after the instruction. */
    int ev = bios_b0(0x08, 0xF0000010, 0x4000, 0x2000, 0);
    bios_b0(0x0C, ev);
    mb_put(sys(0));
    mb_put(bios_b0(0x0B, ev)); /* not delivered by code 0 */
    mb_put(sys(7));
    mb_put(bios_b0(0x0B, ev));
    mb_put(jalr_a0(0x1B, (u32) "kernel")); /* strlen */
    mb_put(a0); /* 1 at the hand-off */
    mb_put(gp); /* the EXE header's gp0 */
    return 0;
}
