/* Plays a sample the way a game's sound driver sets one up: the ADPCM data goes to sound RAM by
 * DMA channel 4 and every register pair is written with one word store. Voice 0 loops a square
 * block at 1575 Hz. The SPU interrupt, armed on that block, then fires at each pass over it; the
 * program prints how many polls of I_STAT each wait took and plays on until the run is ended. */
#include "spu_guest.h"

#define SPU_WORD(off) IO32(0x1F801C00u + (off))
#define IRQ9 0x200u
#define ROUNDS 6

/* One block, shift 0 and filter 0: 14 samples at +0x7000, 14 at -0x7000; flags loop start, end
 * and repeat make it play itself over and over. The three blocks after it are silent. */
static u32 sample[16] = {0x77770700u, 0x77777777u, 0x99999977u, 0x99999999u};

static u32 wait_irq(void) {
    for (u32 polls = 1; polls < 4000000u; ++polls)
        if (IO32(I_STAT) & IRQ9) return polls;
    return 0xFFFFFFFFu;
}

int main(void) {
    SPU_CTRL = 0x0000;
    spu_dma(0x1000, sample, 16, 1, 0xC000);

    SPU_WORD(0x180) = 0x3FFF3FFFu;                       /* main volume */
    SPU_WORD(0x184) = 0x00000000u;                       /* reverb output volume */
    SPU_WORD(0x18C) = 0x00FFFFFFu;                       /* key off every voice */
    SPU_WORD(0x190) = 0x00000000u;                       /* no pitch modulation */
    SPU_WORD(0x194) = 0x00000000u;                       /* no noise */
    SPU_WORD(0x198) = 0x00000000u;                       /* no reverb */
    SPU_WORD(0x1A0) = 0xF0000000u;                       /* reverb work area */
    SPU_WORD(0x000) = 0x10B910B9u;                       /* voice 0 volume */
    SPU_WORD(0x004) = (0x1000u / 8) << 16 | 0x1000u;     /* start address, pitch 44.1 kHz */
    SPU_WORD(0x008) = 0x5FC528FFu;                       /* ADSR */
    SPU_WORD(0x00C) = (0x1000u / 8) << 16;               /* repeat address */
    SPU_IRQ_ADDR = 0x1000 / 8;
    IO32(I_STAT) = ~IRQ9;
    SPU_CTRL = 0xC040;
    SPU_WORD(0x188) = 0x00000001u;                       /* key on voice 0 */

    for (u32 round = 0; round < ROUNDS; ++round) {
        u32 polls = wait_irq();
        bios_a0(0x3F, (int)"spu irq %u: %u polls\n", round, polls);
        IO32(I_STAT) = ~IRQ9;
        SPU_CTRL = 0xC000;
        SPU_CTRL = 0xC040;
    }
    bios_a0(0x3F, (int)"spu tone playing\n");
    for (;;) {
    }
}
