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
#include "dma_shape_list.h"

volatile u32 dma_irqs, dma_irq_clock, dma_irq_epc;
void dma_handler(void);

static u32 s_empty[SHAPES + 8u];
static u32 s_shape[SHAPES + 4u][6];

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
        const u32* list = shape_list(round, 5u, 2u, s_shape, s_empty);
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
