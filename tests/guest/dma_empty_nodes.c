/* Waits on CHCR 2's busy bit while a GPU linked list of mostly empty nodes is walked: a header
 * every few cycles, the wait's iterations in step with them for hundreds of nodes at a time. Each
 * round's list is a little longer than the last, so that its end (the step that clears the busy
 * bit) falls at another point of the wait's iteration; from the fifth round on a fill rides on
 * every so many nodes, which breaks the walk's stride and has the GPU draw beside it; from the ninth
 * on root counter 1 reaches its target every so many hundred cycles (its interrupt masked), an
 * event of its own in the middle of the empty nodes. After each wait the system clock (root
 * counter 2) goes into a sum that moves if a wait ends a cycle early or late. The mailbox gets the
 * rounds and the sum. */
#include "display.h"

#define ROUNDS 12u
#define NODES 1500u
#define DPCR 0x1F8010F0u

static u32 s_list[NODES];
static u32 s_fill[NODES][4];

static u32 link_to(const u32* node) { return (u32)node & 0x00FFFFFFu; }

/* Round r: NODES - 7 + r empty nodes, the last linking to the end; from round 4 every (61 + r)th
 * node links to a fill node first, which links on to the next empty one. */
static void build(u32 round) {
    const u32 n = NODES - 7u + round;
    const u32 every = round >= 4u ? 61u + round : 0u;
    for (u32 i = 0; i < n; ++i) {
        const u32 next = i + 1u < n ? link_to(&s_list[i + 1u]) : 0x00FFFFFFu;
        if (every && i % every == every - 1u) {
            u32* f = s_fill[i];
            f[0] = (3u << 24) | next;
            f[1] = 0x02000000u | (0x20u * round + i);
            f[2] = ((i & 0xF0u) << 16) | (i & 0x1F0u);
            f[3] = (16u << 16) | 32u;
            s_list[i] = link_to(f);
        } else {
            s_list[i] = next;
        }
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
        if (round >= 8u) {
            IO32(T1_TARGET) = 500u + 97u * round;
            IO32(T1_MODE) = 0x0058u; /* system clock, reset and interrupt at the target, repeated */
        }
        IO32(GP1) = 0x04000002u; /* DMA: CPU to GP0 */
        const u32 started = IO16(T2_COUNT);
        IO32(D2_MADR) = link_to(s_list);
        IO32(D2_BCR) = 0;
        IO32(D2_CHCR) = 0x01000401u;
        while (IO32(D2_CHCR) & 0x01000000u) {
        }
        const u32 walked = IO16(T2_COUNT);
        sum = sum * 33u + (walked ^ (started << 16));
    }
    mb_put(ROUNDS);
    mb_put(sum);
    return 0;
}
