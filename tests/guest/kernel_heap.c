/* The heap calls over a heap of our own: malloc, free, calloc and realloc with the console's
 * layout (a header word before each block, bit 0 set while free). */
#include "klibc.h"

static u32 heap[1024];

int main(void) {
    InitHeap(heap, sizeof heap);
    u8 *a = malloc(10);
    u8 *b = malloc(16);
    mb_put(a != 0 && b != 0);
    mb_put(((u32)a & 3) == 0 && (u8 *)heap < a && a < (u8 *)heap + sizeof heap);
    mb_put(b - a); /* 10 rounded up to 12, plus b's header */
    mb_put(((u32 *)a)[-1] & 1); /* in use */
    free(a);
    mb_put(((u32 *)a)[-1] & 1); /* free */
    mb_put(malloc(8) == a);       /* the freed block is found again */
    mb_put(malloc(sizeof heap) == 0);
    u32 *c = calloc(4, 8);
    u32 zero = 0;
    for (int i = 0; i < 8; i++) zero |= c[i];
    mb_put(c != 0 && zero == 0);
    for (int i = 0; i < 8; i++) c[i] = 0x11111111u * (u32)i;
    u32 *d = realloc(c, 64);
    mb_put(d != 0 && d != c && d[7] == 0x77777777u && d[1] == 0x11111111u);
    mb_put(((u32 *)c)[-1] & 1); /* the old block was freed */
    mb_put(realloc(0, 4) != 0);
    /* A new heap drops every block. */
    InitHeap(heap, sizeof heap);
    mb_put(malloc(4) == (void *)&heap[1]);
    return 0;
}
