/* Walks long GPU linked lists one after another for a host to save and load around: each round
 * builds a list of flat rectangles, starts channel 2 on it, polls CHCR's busy bit while the list is
 * walked at the drawing pace, then GPUSTAT's ready bit while the last rectangle draws, and keeps the
 * system-clock counter at the end of each wait in RECORDS[round]. The mailbox's first word is the
 * rounds done; the second turns "DONE" after the last one, and the program then stays put. A
 * state saved in any round and loaded in another process must give every later round's record
 * again. */
#include "display.h"

#define ROUNDS 2400u
#define NODES 40u
#define RECORDS ((volatile u32*)0x800E0000u)
#define T2_COUNT 0x1F801120u
#define T2_MODE 0x1F801124u
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define DPCR 0x1F8010F0u

static u32 s_list[NODES * 4];

static void build(u32 round) {
    for (u32 n = 0; n < NODES; ++n) {
        u32* node = &s_list[4 * n];
        const u32 next = n + 1 < NODES ? ((u32)&s_list[4 * (n + 1)] & 0x00FFFFFFu) : 0x00FFFFFFu;
        const u32 w = 24u + 4u * ((n * 7u + round) & 15u), h = 16u + 2u * ((n + round * 3u) & 15u);
        node[0] = (3u << 24) | next;
        node[1] = 0x60000000u | ((n * 0x0901u + round * 0x30u) & 0xFFFFFFu);
        node[2] = ((4u * (n & 31u)) << 16) | ((3u * n + round) & 255u);
        node[3] = (h << 16) | w;
    }
}

int main(void) {
    IO32(I_MASK) = 0;
    display_setup();
    fill(0x000000u, 0, 0, 320, 240);
    display_on();
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(T2_MODE) = 0;
    mb_put(0);
    mb_put(0);
    for (u32 round = 0; round < ROUNDS; ++round) {
        build(round);
        IO32(GP1) = 0x04000002u; /* DMA: CPU to GP0 */
        IO32(D2_MADR) = (u32)s_list & 0x00FFFFFFu;
        IO32(D2_BCR) = 0;
        IO32(D2_CHCR) = 0x01000401u;
        while (IO32(D2_CHCR) & 0x01000000u) {
        }
        const u32 walked = IO16(T2_COUNT);
        while (!(IO32(GP1) & (1u << 26))) {
        }
        const u32 drawn = IO16(T2_COUNT);
        RECORDS[round] = walked | (drawn << 16);
        MAILBOX->result[0] = round + 1;
    }
    MAILBOX->result[1] = 0x454E4F44u; /* "DONE" */
    for (;;) {
    }
    return 0;
}
