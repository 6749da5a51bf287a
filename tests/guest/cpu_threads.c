/* HLE ChangeThread between two thread control blocks this program builds itself. */
#include "cpu_kit.h"

#define PCB 0x80180000u
#define TABLE 0x80180100u

static volatile u32 b_ran;

static void thread_b(void) {
    b_ran = 0xB0B;
    mb_put(0xB);
}

int main(void) {
    volatile u32* tcb_a = (volatile u32*)TABLE;
    volatile u32* tcb_b = tcb_a + 48;
    for (int i = 0; i < 96; ++i) tcb_a[i] = 0;
    tcb_a[0] = 0x4000;
    tcb_b[0] = 0x4000;
    tcb_b[2 + 29] = 0x801E0000u;     /* sp */
    tcb_b[2 + 31] = EXIT_MARKER;     /* ra: B's top level returns to the runner */
    tcb_b[0x88 / 4] = (u32)thread_b; /* resume PC */
    *(volatile u32*)PCB = (u32)tcb_a;
    IO32(0x80000108) = PCB;
    IO32(0x80000110) = TABLE;
    IO32(0x80000114) = 2 * 192;
    mb_put(0xA);
    do_syscall(3, (u32)tcb_b);
    mb_put(b_ran);
    mb_put(*(volatile u32*)PCB == (u32)tcb_a);
    mb_put(0xA2);
    IO32(0x80000108) = 0;
    return 0;
}
