/* The GPU linked lists of drawing packets that the DMA wait programs walk: in round r, SHAPES - 8 + r
 * shapes, each a flat triangle (every third a quad) of a size that grows with r and the shape's place,
 * behind an empty node of its own; in odd rounds the list ends on a shape, so that the busy bit
 * clears while the GPU still draws it, and in even rounds on an empty node. */
#ifndef DMA_SHAPE_LIST_H
#define DMA_SHAPE_LIST_H
#include "guest.h"

static inline u32 link_to(const u32* node) { return (u32)node & 0x00FFFFFFu; }

static inline u32 xy(u32 x, u32 y) { return (y << 16) | x; }

/* Fills round's shapes into shape[] and their nodes into empty[] (at least SHAPES - 7 + round of
 * each), a shape's size starting at size_base + round * size_step; returns the list's first node. */
static u32* shape_list(u32 round, u32 size_base, u32 size_step, u32 (*shape)[6], u32* empty) {
    const u32 n = SHAPES - 8u + round;
    const int ends_drawing = (int)(round & 1u);
    for (u32 i = 0; i < n; ++i) {
        u32* s = shape[i];
        const u32 size = size_base + round * size_step + (i * 7u) % 23u;
        const u32 x = (i * 37u) % 200u, y = (i * 53u) % 160u;
        const int quad = i % 3u == 2u;
        const int last = i + 1u == n;
        const u32 next = last ? (ends_drawing ? 0x00FFFFFFu : link_to(&empty[n])) : link_to(&empty[i + 1u]);
        s[0] = ((quad ? 5u : 4u) << 24) | next;
        s[1] = (quad ? 0x28000000u : 0x20000000u) | ((i * 0x0A1B2Cu + round * 0x101010u) & 0x00FFFFFFu);
        s[2] = xy(x, y);
        s[3] = xy(x + size, y);
        s[4] = xy(x, y + size);
        s[5] = xy(x + size, y + size);
        empty[i] = link_to(s);
    }
    empty[n] = 0x00FFFFFFu;
    return empty;
}

#endif
