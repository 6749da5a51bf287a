/* Time-out loops polling a VBlank counter that a handler in the kernel's interrupt chain bumps,
 * each counting its register down to its own bound (ram_wait_bounds_loops.S). Each loop runs once
 * from just after a VBlank with a count that runs out before the next one, and once with a count
 * that outlasts the frame. The mailbox gets, for each run, the count left, the frames it saw go by
 * and root counter 2 (the system clock) at its end. Built with SETS, the runs repeat that many
 * times (as a title whose code is compiled while it runs), the mailbox getting the first set. */
#include "klibc.h"


u32 wait_bne_reg(u32 count, volatile u32* counter);
u32 wait_slti(u32 count, volatile u32* counter);
u32 wait_sltu(u32 count, volatile u32* counter);
u32 wait_zero(u32 count, volatile u32* counter);
u32 wait_bgez(u32 count, volatile u32* counter);

static volatile u32 s_vcount;
static int on_vblank(void) {
    if (IO32(I_STAT) & IO32(I_MASK) & 1u) s_vcount++;
    return 0;
}
static struct INT_RP s_elem = {0, 0, on_vblank, 0};

#define LONG 0x00100000u
#ifndef SETS
#define SETS 1u
#endif

int main(void) {
    EnterCriticalSection();
    SysEnqIntRP(0, &s_elem);
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1u;
    ExitCriticalSection();
    static const struct {
        u32 (*wait)(u32, volatile u32*);
        u32 bound;
    } loops[] = {{wait_bne_reg, 100}, {wait_slti, 100}, {wait_sltu, 100}, {wait_zero, 0}, {wait_bgez, 0}};
    /* Iterations that run out well inside a frame, and ones that outlast it. */
    static const u32 counts[] = {8000u, LONG};
    for (u32 set = 0; set < SETS; ++set)
        for (u32 i = 0; i < sizeof loops / sizeof loops[0]; ++i)
            for (u32 c = 0; c < sizeof counts / sizeof counts[0]; ++c) {
                wait_zero(LONG, &s_vcount);
                const u32 frames = s_vcount;
                const u32 left = loops[i].wait(loops[i].bound + counts[c], &s_vcount);
                const u32 seen = s_vcount - frames, t2 = IO16(T2_COUNT);
                if (set != 0) continue;
                mb_put(left);
                mb_put(seen);
                mb_put(t2);
            }
    return 0;
}
