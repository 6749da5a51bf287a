/* The frame loop of programs that run with interrupts off and poll I_STAT for each VBlank (the
 * netplay and pad fixtures). */
#ifndef VBLANK_POLL_H
#define VBLANK_POLL_H
#include "guest.h"

/* No interrupt is taken: COP0 status cleared, every source masked. */
static inline void interrupts_off(void) {
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(0u));
    IO32(I_MASK) = 0;
}

/* Returns at the next VBlank (I_STAT bit 0 latches it whether or not the interrupt is enabled). */
static inline void wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1u)) {
    }
}

#endif
