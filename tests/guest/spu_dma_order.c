/* A sample moved to sound RAM by DMA channel 4 in the order some programs use: the channel is
 * started (block mode, synchronised to the SPU's requests) before DPCR enables it, and the program
 * only then turns the enable on and waits for SPUSTAT bit 10. Voice 0 then plays the sample (a
 * 1575 Hz square wave) until the run is ended. */
#include "spu_guest.h"

#define SPU_WORD(off) IO32(0x1F801C00u + (off))
#define BLOCKS 717 /* BCR 0x02CD0004: 717 blocks of 4 words, 16 bytes each */

static u8 sample[BLOCKS * 16];

int main(void) {
    u32 i, k;
    for (i = 0; i < BLOCKS; ++i) {
        u8* b = &sample[16 * i];
        b[0] = 0x00;
        b[1] = i == 0 ? 0x04 : (i == BLOCKS - 1 ? 0x03 : 0x00); /* loop start ... end, repeat */
        for (k = 2; k < 9; ++k) b[k] = 0x77;
        for (k = 9; k < 16; ++k) b[k] = 0x99;
    }

    DPCR &= ~0x00080000u;
    SPU_CTRL = 0x8000;
    SPU_XFER_CTRL = 0x0004;
    SPU_XFER_ADDR = 0x1800; /* byte 0xC000 */
    SPU_CTRL = 0x8020;      /* DMA write */
    DMA4_MADR = (u32)sample & 0x00FFFFFFu;
    DMA4_BCR = 0x02CD0004u;
    DMA4_CHCR = 0x01000201u;
    DPCR |= 0x00080000u;
    for (i = 0; i < 4000000u && (SPU_STAT & 0x0400u); ++i) {
    }
    SPU_CTRL = 0xC000;

    SPU_WORD(0x180) = 0x3FFF3FFFu;               /* main volume */
    SPU_WORD(0x18C) = 0x00FFFFFFu;               /* key off every voice */
    SPU_WORD(0x190) = 0;                         /* no pitch modulation */
    SPU_WORD(0x194) = 0;                         /* no noise */
    SPU_WORD(0x198) = 0;                         /* no reverb */
    SPU_WORD(0x000) = 0x10B910B9u;               /* voice 0 volume */
    SPU_WORD(0x004) = (0xC000u / 8) << 16 | 0x1000u; /* start address, pitch 44.1 kHz */
    SPU_WORD(0x008) = 0x5FC528FFu;               /* ADSR */
    SPU_WORD(0x00C) = (0xC000u / 8) << 16;       /* repeat address */
    SPU_WORD(0x188) = 0x00000001u;               /* key on voice 0 */
    bios_a0(0x3F, (int)"spu dma order playing\n");
    for (;;) {
    }
}
