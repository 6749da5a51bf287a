/* The SPU interrupt: raised once when voice 1 reads the block at the interrupt address, held
   until control bit 6 is cleared and set again; a data-port write at the address fires too. */
#include "spu_guest.h"

#define IRQ9 0x200u

static u32 wait_irq(u32 spins) {
    for (u32 i = 0; i < spins; ++i)
        if (IO32(I_STAT) & IRQ9) return 1;
    return 0;
}

int main(void) {
    SPU_CTRL = 0x8000;
    SPU_XFER_CTRL = 0x0004;
    spu_upload(0x1000, kToneBlock, 16);
    SPU_VOICE(1, 0x0) = 0x3FFF;
    SPU_VOICE(1, 0x2) = 0x3FFF;
    SPU_VOICE(1, 0x6) = 0x1000 / 8;
    SPU_VOICE(1, 0x8) = 0x00FF;
    SPU_VOICE(1, 0xA) = 0x1FC0;
    SPU_IRQ_ADDR = 0x0200;
    IO32(I_STAT) = ~IRQ9;
    SPU_CTRL = 0xC040;
    mb_put(IO32(I_STAT) & IRQ9 ? 1 : 0); /* nothing yet */

    /* The pitch goes in just before key-on: a voice with a pitch walks sound RAM even when silent. */
    SPU_VOICE(1, 0x4) = 0x1000;
    SPU_KON_LO = 0x0002;
    mb_put(wait_irq(100000));
    mb_put((SPU_STAT >> 6) & 1);

    /* The voice loops over the block again: no second interrupt while bit 6 stays set. */
    IO32(I_STAT) = ~IRQ9;
    mb_put(wait_irq(20000));

    /* Clearing and setting bit 6 re-arms it. */
    SPU_CTRL = 0xC000;
    mb_put((SPU_STAT >> 6) & 1);
    SPU_CTRL = 0xC040;
    mb_put(wait_irq(100000));

    /* A data-port write at the interrupt address fires once. */
    SPU_VOICE(1, 0x4) = 0;
    SPU_KOFF_LO = 0x0002;
    SPU_IRQ_ADDR = 0x0201; /* 0x1008 */
    SPU_CTRL = 0xC000;
    SPU_CTRL = 0xC040;
    IO32(I_STAT) = ~IRQ9;
    SPU_XFER_ADDR = 0x1000 / 8;
    for (int i = 0; i < 4; ++i) SPU_XFER_DATA = 0;
    mb_put(IO32(I_STAT) & IRQ9 ? 1 : 0); /* 0x1000-0x1007: not yet */
    SPU_XFER_DATA = 0;
    mb_put(IO32(I_STAT) & IRQ9 ? 1 : 0); /* 0x1008 */
    IO32(I_STAT) = ~IRQ9;
    SPU_XFER_DATA = 0;
    mb_put(IO32(I_STAT) & IRQ9 ? 1 : 0); /* held */
    return 0;
}
