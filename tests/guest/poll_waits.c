/* Waits on I_STAT that the wait pass passes. First VBlank's line (masked) while root counter 2's
 * interrupt, taken by our handler, falls due several times inside each wait; then, with interrupts
 * off, that counter's own line; last the same in a loop whose test the host may rewrite at a poll
 * while PHASE is 1 (PATCH: the test's address). After each wait: root counter 1's count at the
 * system clock (the cycle the wait ended), and in the first the handler's count. */
#include "cpu_kit.h"

volatile u32 timer_irqs;
void timer_handler(void);
u32 wait_istat(u32 bits);
u32 wait_patched(u32 bits);
extern u32 patch_site[];

#define PHASE (*(volatile u32*)0x800E0000u)
#define PATCH (*(volatile u32*)0x800E0004u)

int main(void) {
    install_vector(timer_handler);
    IO32(I_STAT) = 0;
    IO32(T1_MODE) = 0;      /* free running at the system clock */
    IO32(T2_TARGET) = 3001; /* 24,008 cycles a period at clock / 8 */
    IO32(T2_MODE) = 0x0258; /* reset at target, interrupt at target, repeat, clock / 8 */
    IO32(I_MASK) = 0x40;
    set_sr(0x401);
    for (int i = 0; i < 4; ++i) {
        IO32(I_STAT) = ~1u;
        mb_put(wait_istat(1));
        mb_put(timer_irqs);
    }
    set_sr(0);
    for (int i = 0; i < 4; ++i) {
        IO32(I_STAT) = ~0x40u;
        mb_put(wait_istat(0x40));
    }
    PATCH = (u32)patch_site;
    PHASE = 1;
    IO32(I_STAT) = ~0x40u;
    mb_put(wait_patched(0x40));
    PHASE = 2;
    IO32(I_MASK) = 0;
    IO32(T2_MODE) = 0;
    mb_put(timer_irqs);
    return 0;
}
