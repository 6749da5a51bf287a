/* GPUSTAT bits 25-28 before, right after and well after a 128x128 flat rectangle goes to the GPU:
 * written by the CPU (DMA direction 0), by a linked-list DMA of two rectangles (direction 2), and
 * by a block DMA of NOP, rectangle, NOP, rectangle (directions 1 and 2). Each result is GPUSTAT
 * bits 25-28 in its low four bits; four scenarios, three samples each. */
#include "guest_hold.h"

#define DPCR 0x1F8010F0u

static u32 bits(void) { return (IO32(GP1) >> 25) & 0xFu; }

static void pause(void) {
    for (volatile u32 n = 0; n < 20000; ++n) {
    }
}

static void idle(void) {
    while ((IO32(GP1) & 0x14000000u) != 0x14000000u) {
    }
    while (IO32(D2_CHCR) & 0x01000000u) {
    }
}

static u32 list[8];
static u32 block[8];

static void rect(u32* at, u32 x, u32 y, u32 colour) {
    at[0] = 0x60000000u | colour;
    at[1] = y << 16 | x;
    at[2] = 0x00800080u;
}

static void dma(u32 dir, const u32* words, u32 bcr, u32 chcr) {
    idle();
    IO32(GP1) = 0x04000000u | dir;
    mb_put(bits());
    IO32(D2_MADR) = (u32)words & 0xFFFFFFu;
    IO32(D2_BCR) = bcr;
    IO32(D2_CHCR) = chcr;
    mb_put(bits());
    pause();
    mb_put(bits());
}

int main(void) {
    IO32(I_MASK) = 0;
    IO32(GP1) = 0x00000000u;
    IO32(GP1) = 0x08000001u; /* 320x240 */
    IO32(GP0) = 0xE3000000u;
    IO32(GP0) = 0xE4000000u | 511u << 10 | 1023u; /* the whole of VRAM */
    IO32(GP0) = 0xE5000000u;
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    idle();

    IO32(GP1) = 0x04000000u;
    mb_put(bits());
    IO32(GP0) = 0x60000080u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00800080u;
    mb_put(bits());
    pause();
    mb_put(bits());

    /* Two rectangles as two nodes, the second ending the list. */
    list[0] = 3u << 24 | (((u32)&list[4]) & 0xFFFFFFu);
    rect(&list[1], 128, 0, 0x008000u);
    list[4] = 3u << 24 | 0xFFFFFFu;
    rect(&list[5], 256, 0, 0x800000u);
    dma(2, list, 0, 0x01000401u);

    block[0] = 0;
    rect(&block[1], 0, 128, 0x008080u);
    block[4] = 0;
    rect(&block[5], 128, 128, 0x808000u);
    dma(1, block, 0x00080001u, 0x01000201u);
    dma(2, block, 0x00080001u, 0x01000201u);

    idle();
    IO32(GP1) = 0x04000000u;
    guest_hold();
    return 0;
}
