/* Waits the way a frame loop does while the GPU draws: starts a linked list of large flat
 * rectangles, polls CHCR 2's busy bit while the list is walked at the GPU's drawing pace, then polls
 * GPUSTAT's ready bit while the last rectangle draws. After each wait it reads root counter 2 (the
 * system clock) into a sum that moves if any wait ends a cycle early or late. The mailbox gets the
 * rounds and the sum. */
#include "display.h"

#define ROUNDS 24u
#define NODES 6u
#define DPCR 0x1F8010F0u

static u32 s_list[NODES * 4];

static void build(u32 round) {
    for (u32 n = 0; n < NODES; ++n) {
        u32* node = &s_list[4 * n];
        const u32 next = n + 1 < NODES ? ((u32)&s_list[4 * (n + 1)] & 0x00FFFFFFu) : 0x00FFFFFFu;
        const u32 side = 16u + 8u * ((n + round) & 7u);
        node[0] = (3u << 24) | next;
        node[1] = 0x60000000u | (0x10u * n + round);
        node[2] = ((8u * n) << 16) | (4u * round);
        node[3] = (side << 16) | side;
    }
}

int main(void) {
    IO32(I_MASK) = 0;
    display_setup();
    fill(0x000000u, 0, 0, 320, 240);
    display_on();
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    u32 sum = 0;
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
        sum = sum * 33u + (walked ^ (drawn << 16));
    }
    mb_put(ROUNDS);
    mb_put(sum);
    return 0;
}
