/* Waits on CHCR 2's busy bit while a GPU linked list of drawing packets is walked: each triangle's
 * or quad's words go to the GPU, the walk waits for room in its queue while the shape is drawn, and
 * the room comes at some point of the wait's iteration. Each round draws its shapes a little larger
 * than the last and its list one node longer, so that the rooms and the list's end fall at other
 * points of the iteration; in odd rounds the list ends on a drawing packet, so that the busy bit
 * clears while the GPU still draws it, and in even rounds on an empty node. After each wait the
 * system clock (root counter 2) goes into a sum that moves if a wait ends a cycle early or late.
 * The mailbox gets the rounds and the sum. */
#include "display.h"

#define ROUNDS 8u
#define SHAPES 40u
#define DPCR 0x1F8010F0u
#include "dma_shape_list.h"

static u32 s_empty[SHAPES + 1u];
static u32 s_shape[SHAPES][6];

int main(void) {
    IO32(I_MASK) = 0;
    display_setup();
    fill(0x000000u, 0, 0, 320, 240);
    display_on();
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    u32 sum = 0;
    for (u32 round = 0; round < ROUNDS; ++round) {
        const u32* list = shape_list(round, 6u, 3u, s_shape, s_empty);
        IO32(GP1) = 0x04000002u; /* DMA: CPU to GP0 */
        const u32 started = IO16(T2_COUNT);
        IO32(D2_MADR) = link_to(list);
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
