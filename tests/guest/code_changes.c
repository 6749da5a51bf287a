/* A function built in RAM and called many times over, then changed under the interpreter: by CPU
 * stores, by the ordering-table DMA writing over its first word, and not at all but for a cache
 * line of it invalidated before every fourth call. Each change ends with the function's instruction cache
 * lines flushed as the kernel flushes the cache (stores with the cache isolated). The mailbox gets
 * the sum of each version's calls. The phase word tells a host which version runs. */
#include "guest.h"

#define CALLS 20000u
#define PHASE (*(volatile u32 *)0x800E0000u)

void cache_flush(void *start, void *end);

/* The function sits 0x44 bytes into a 64 KiB-aligned page, so that the table entry the DMA writes
 * there (the address before it) reads as a shift into $zero. */
static u32 code[32] __attribute__((aligned(65536)));

/* Only lines of the function: the caller's stay cached. */
static void flush(u32 *start, u32 *end) {
    void (*uncached)(void *, void *) = (void (*)(void *, void *))((u32)cache_flush | 0xA0000000u);
    uncached(start, end);
}

/* flushing: before every fourth call the function's second line is invalidated. A call refills the
 * line it enters by, and the loop's own lines are cached after its first pass, so that only the
 * invalidation tells that the second line must be refilled after calls that found it cached. */
static u32 calls(int flushing) {
    u32 (*f)(u32) = (u32(*)(u32))(void *)&code[17];
    u32 sum = 0;
    for (u32 i = 0; i < CALLS; ++i) {
        if (flushing && (i & 3) == 0) flush(&code[20], &code[24]);
        sum += f(i);
    }
    return sum;
}

static void dma_clear_table(u32 address, u32 words) {
    IO32(0x1F8010F0u) |= 0x08000000u;
    IO32(0x1F8010E0u) = address & 0x00FFFFFFu;
    IO32(0x1F8010E4u) = words;
    IO32(0x1F8010E8u) = 0x11000002u;
    while (IO32(0x1F8010E8u) & 0x01000000u) {
    }
}

int main(void) {
    code[17] = 0x24840100u; /* addiu a0, a0, 0x100 */
    code[18] = 0x00802021u; /* addu a0, a0, zero, into the next cache line */
    code[19] = 0x00802021u;
    code[20] = 0x00802021u;
    code[21] = 0x03E00008u; /* jr ra */
    code[22] = 0x00801021u; /* addu v0, a0, zero */
    flush(&code[16], &code[24]);
    PHASE = 1;
    mb_put(calls(0));
    code[17] = 0x24840200u; /* addiu a0, a0, 0x200 */
    flush(&code[16], &code[24]);
    PHASE = 2;
    mb_put(calls(0));
    dma_clear_table((u32)&code[17], 2);
    flush(&code[16], &code[24]);
    PHASE = 3;
    mb_put(calls(0));
    mb_put(code[17]);
    PHASE = 4;
    mb_put(calls(1));
    PHASE = 0;
    return 0;
}
