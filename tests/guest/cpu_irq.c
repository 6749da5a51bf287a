/* VBlank end to end: our own vector and handler, three deliveries, registers intact. */
#include "cpu_kit.h"

extern volatile u32 irq_count;
void vbl_handler(void);
void irq_wait(u32 count, u32* out);

/* Upper halves only: entry 0 stands for 0x01010000, so a non-zero low half in regs counts as bad
   too. */
static const u32 expected_hi[20] = {0x0101, 0x0303, 0x0606, 0x0707, 0x0B0B, 0x0C0C, 0x0D0D, 0x0E0E, 0x0F0F, 0x1010,
                                    0x1111, 0x1212, 0x1313, 0x1414, 0x1515, 0x1616, 0x1717, 0x1818, 0x1B1B, 0x1E1E};
static u32 regs[20];

int main(void) {
    install_vector(vbl_handler);
    /* Drops a VBlank latched earlier, which would otherwise interrupt as soon as SR sets IEc (bit
       0) and the hardware line's mask (bit 10). */
    IO32(I_STAT) = 0;
    IO32(I_MASK) = 1;
    set_sr(0x401);
    irq_wait(3, regs);
    set_sr(0);
    IO32(I_MASK) = 0;
    u32 bad = 0;
    for (int i = 0; i < 20; ++i)
        if (regs[i] != expected_hi[i] << 16) ++bad;
    mb_put(irq_count); /* 0 */
    mb_put(bad);       /* 1 */
    return 0;
}
