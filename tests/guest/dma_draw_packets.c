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

static u32 s_empty[SHAPES + 1u];
static u32 s_shape[SHAPES][6];

static u32 link_to(const u32* node) { return (u32)node & 0x00FFFFFFu; }

static u32 xy(u32 x, u32 y) { return (y << 16) | x; }

/* Round r: SHAPES - 8 + r shapes, each a flat triangle (every third a quad) of a size that grows
 * with r and the shape's place, behind an empty node of its own. */
static u32* build(u32 round) {
    const u32 n = SHAPES - 8u + round;
    const int ends_drawing = (int)(round & 1u);
    for (u32 i = 0; i < n; ++i) {
        u32* s = s_shape[i];
        const u32 size = 6u + round * 3u + (i * 7u) % 23u;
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
    display_setup();
    fill(0x000000u, 0, 0, 320, 240);
    display_on();
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    u32 sum = 0;
    for (u32 round = 0; round < ROUNDS; ++round) {
        const u32* list = build(round);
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
