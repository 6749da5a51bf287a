/* Waits on CHCR 2's busy bit while a GPU linked list of drawing packets is walked, as dma_draw_packets
 * does, with the channel's completion interrupt enabled (DICR channel 2 and master enable, I_MASK's
 * DMA line, interrupts on in the CPU): the walk waits for room in the GPU's queue while each shape is
 * drawn, and the list's end raises the interrupt inside the wait. The rounds vary the shapes' sizes
 * and the list's length, so that the rooms and the end fall at other points of the wait's iteration.
 * In turn a round polls the busy bit alone, counts its passes down in a register as well, waits
 * until GPUSTAT also shows the GPU ready for a command word, or polls alone with the DMA line masked
 * in I_MASK, so that the list's end only flags DICR and I_STAT inside the wait and the interrupt is
 * taken when the line is unmasked after it. The handler (dma_room_irq.S) notes the system clock
 * (root counter 2) and EPC where it ran. Each round puts in the mailbox the handler's clock, its EPC,
 * the clock after the wait and, when it counts them, the passes or DICR after the wait; last the
 * handler's runs. */
#include "cpu_kit.h"
#include "display.h"

#define ROUNDS 12u
#define SHAPES 40u
#define DPCR 0x1F8010F0u
#define DICR 0x1F8010F4u

volatile u32 dma_irqs, dma_irq_clock, dma_irq_epc;
void dma_handler(void);

static u32 s_empty[SHAPES + 8u];
static u32 s_shape[SHAPES + 4u][6];

static u32 link_to(const u32* node) { return (u32)node & 0x00FFFFFFu; }

static u32 xy(u32 x, u32 y) { return (y << 16) | x; }

/* Round r: SHAPES - 8 + r shapes, each a flat triangle (every third a quad) of a size that grows with
 * r and the shape's place, behind an empty node of its own; in odd rounds the list ends on a shape. */
static u32* build(u32 round) {
    const u32 n = SHAPES - 8u + round;
    const int ends_drawing = (int)(round & 1u);
    for (u32 i = 0; i < n; ++i) {
        u32* s = s_shape[i];
        const u32 size = 5u + round * 2u + (i * 7u) % 23u;
        const u32 x = (i * 37u) % 200u, y = (i * 53u) % 160u;
        const int quad = i % 3u == 2u;
        const int last = i + 1u == n;
        const u32 next = last ? (ends_drawing ? 0x00FFFFFFu : link_to(&s_empty[n])) : link_to(&s_empty[i + 1u]);
        s[0] = ((quad ? 5u : 4u) << 24) | next;
        s[1] = (quad ? 0x28000000u : 0x20000000u) | ((i * 0x0A1B2Cu + round * 0x101010u) & 0x00FFFFFFu);
        s[2] = xy(x, y);
        s[3] = xy(x + size, y);
        s[4] = xy(x, y + size);
        s[5] = xy(x + size, y + size);
        s_empty[i] = link_to(s);
    }
    s_empty[n] = 0x00FFFFFFu;
    return s_empty;
}

int main(void) {
    IO32(I_MASK) = 0;
    install_vector(dma_handler);
    display_setup();
    fill(0x000000u, 0, 0, 320, 240);
    display_on();
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(I_STAT) = 0;
    IO32(I_MASK) = 0x8u;
    set_sr(0x401);
    for (u32 round = 0; round < ROUNDS; ++round) {
        const u32* list = build(round);
        IO32(GP1) = 0x04000002u; /* DMA: CPU to GP0 */
        IO32(DICR) = 0x00840000u;
        dma_irq_clock = dma_irq_epc = 0;
        IO32(D2_MADR) = link_to(list);
        IO32(D2_BCR) = 0;
        IO32(D2_CHCR) = 0x01000401u;
        const u32 kind = round % 4u;
        u32 left = 0xFFFFFFFFu;
        if (kind == 3u) IO32(I_MASK) = 0;
        if (kind == 0u || kind == 3u) {
            while (IO32(D2_CHCR) & 0x01000000u) {
            }
        } else if (kind == 1u) {
            while (IO32(D2_CHCR) & 0x01000000u) --left;
        } else {
            while ((IO32(D2_CHCR) & 0x01000000u) || !(IO32(GP1) & 0x04000000u)) {
            }
        }
        const u32 walked = IO16(T2_COUNT);
        const u32 dicr = IO32(DICR);
        if (kind == 3u) IO32(I_MASK) = 0x8u;
        mb_put(dma_irq_clock);
        mb_put(dma_irq_epc);
        mb_put(walked);
        if (kind == 1u) mb_put(~left);
        if (kind == 3u) mb_put(dicr);
    }
    set_sr(0);
    IO32(I_MASK) = 0;
    IO32(DICR) = 0;
    mb_put(dma_irqs);
    return 0;
}
