/* Time-out loops polling a VBlank counter that a handler in the kernel's interrupt chain bumps,
 * each counting its register down to its own bound (ram_wait_bounds_loops.S). Each loop runs once
 * from just after a VBlank with a count that runs out before the next one, and once with a count
 * that outlasts the frame. The mailbox gets, for each run, the count left, the frames it saw go by
 * and root counter 2 (the system clock) at its end. */
#include "klibc.h"

#define T2_COUNT 0x1F801120u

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
    for (u32 i = 0; i < sizeof loops / sizeof loops[0]; ++i)
        for (u32 c = 0; c < sizeof counts / sizeof counts[0]; ++c) {
            const u32 count = counts[c];
            wait_zero(LONG, &s_vcount);
            const u32 frames = s_vcount;
            mb_put(loops[i].wait(loops[i].bound + count, &s_vcount));
            mb_put(s_vcount - frames);
            mb_put(IO16(T2_COUNT));
        }
    return 0;
}
