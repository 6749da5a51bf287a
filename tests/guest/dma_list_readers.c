/* Reads the devices a GPU linked-list DMA does not feed while the list streams: GPUSTAT's line bit
 * and draw bits (loop A), the root counters' counts (loop B: the dot clock, the HBlanks and the
 * system clock / 8, whose target interrupt fires every 8,192 cycles), and I_STAT for the timer's and
 * the VBlank's interrupts, acknowledged as they come (loop C). Each loop folds what it read into a
 * sum that moves if any value is read a cycle early or late. The mailbox gets the rounds, the three
 * sums and the interrupts seen. */
#include "display.h"

#define ROUNDS 12u
#define NODES 24u
#define RECTS 4u
#define DPCR 0x1F8010F0u
#define BUSY 0x01000000u

static u32 s_list[NODES * (1u + 3u * RECTS)];

static void build(u32 round) {
    const u32 stride = 1u + 3u * RECTS;
    for (u32 n = 0; n < NODES; ++n) {
        u32* node = &s_list[stride * n];
        const u32 next = n + 1 < NODES ? ((u32)&s_list[stride * (n + 1)] & 0x00FFFFFFu) : 0x00FFFFFFu;
        node[0] = ((3u * RECTS) << 24) | next;
        for (u32 r = 0; r < RECTS; ++r) {
            const u32 side = 8u + 4u * ((n + r + round) & 7u);
            node[1 + 3 * r] = 0x60000000u | (0x1000u * r + 0x10u * n + round);
            node[2 + 3 * r] = ((6u * n + r) << 16) | (40u * r + 3u * round);
            node[3 + 3 * r] = (side << 16) | side;
        }
    }
}

static void start_list(u32 round) {
    build(round);
    IO32(GP1) = 0x04000002u; /* DMA: CPU to GP0 */
    IO32(D2_MADR) = (u32)s_list & 0x00FFFFFFu;
    IO32(D2_BCR) = 0;
    IO32(D2_CHCR) = 0x01000401u;
}

static void wait_drawn(void) {
    while (IO32(D2_CHCR) & BUSY) {
    }
    while (!(IO32(GP1) & (1u << 26))) {
    }
}

int main(void) {
    IO32(I_MASK) = 0;
    display_setup();
    fill(0x000000u, 0, 0, 320, 240);
    display_on();
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO16(T0_MODE) = 0x0100u; /* dot clock */
    IO16(T1_MODE) = 0x0100u; /* HBlanks */
    IO16(T2_TARGET) = 0x0400u;
    IO16(T2_MODE) = 0x0258u; /* system clock / 8, reset and interrupt at the target, repeatedly */
    IO32(I_STAT) = 0;
    u32 status_sum = 0, counter_sum = 0, irq_sum = 0, irqs = 0;
    for (u32 round = 0; round < ROUNDS; ++round) {
        /* A: GPUSTAT alone while the list streams; each change of bit 31 or the draw bits is noted
           with how many loads it took. */
        start_list(round);
        u32 last = IO32(GP1) & 0x9C000000u, loads = 0;
        while (IO32(D2_CHCR) & BUSY) {
            const u32 s = IO32(GP1) & 0x9C000000u;
            ++loads;
            if (s != last) {
                status_sum = status_sum * 33u + (s ^ loads);
                last = s;
            }
        }
        status_sum = status_sum * 33u + loads;
        wait_drawn();

        /* B: a root counter at each pass, in turn. */
        start_list(round);
        u32 pass = 0;
        while (IO32(D2_CHCR) & BUSY) {
            const u32 which = pass++ % 3u;
            const u32 v = IO16(which == 0 ? T0_COUNT : which == 1 ? T1_COUNT : T2_COUNT);
            counter_sum = counter_sum * 33u + v;
        }
        counter_sum = counter_sum * 33u + pass;
        wait_drawn();

        /* C: the timer's and the VBlank's interrupts as they are raised, acknowledged at once. */
        start_list(round);
        u32 polls = 0;
        while (IO32(D2_CHCR) & BUSY) {
            const u32 st = IO32(I_STAT) & 0x41u;
            ++polls;
            if (st) {
                IO32(I_STAT) = ~st;
                irq_sum = irq_sum * 33u + (st ^ (polls << 8));
                ++irqs;
            }
        }
        irq_sum = irq_sum * 33u + polls;
        wait_drawn();
    }
    mb_put(ROUNDS);
    mb_put(status_sum);
    mb_put(counter_sum);
    mb_put(irq_sum);
    mb_put(irqs);
    return 0;
}
