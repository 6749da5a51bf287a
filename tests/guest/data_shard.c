/* Two functions a title would list for data shards: ds_mix only reads a table and writes two
 * words of RAM, ds_peek also reads an I/O register. The program reports it is ready (result 0 =
 * 0x600D), waits until the harness writes a non-zero byte at GO, then calls each ten times with
 * the same arguments (and once before the wait).
 * Results: 1 the sum of ds_mix's answers, 2 and 3 the words it wrote last, 4 the sum of ds_peek's
 * answers. Then it marks the results done and stays running. */
#include "guest.h"

#define GO (*(volatile u8*)0x80090010u)

static u32 table[64];
u32 ds_out[2];

/* All four argument registers are arguments: a shard matches a call by a0 to a3. */
__attribute__((noinline)) u32 ds_mix(u32 seed, u32 n, u32 mul, u32 mask) {
    u32 h = seed;
    for (u32 i = 0; i < n; ++i) h = h * mul + table[i];
    ds_out[0] = h;
    ds_out[1] = h ^ mask;
    return h >> 3;
}

__attribute__((noinline)) u32 ds_peek(u32 x) { return x + (IO32(I_MASK) >> 16); }

static u32 peek_sum;

/* The calls, in a function of their own so that the run before the wait has its code captured. */
__attribute__((noinline)) u32 work(u32 rounds) {
    u32 mix = 0, peek = 0;
    for (u32 k = 0; k < rounds; ++k) {
        mix += ds_mix(0x1234u, 64, 33, 0x5A5A5A5Au);
        peek += ds_peek(k);
    }
    peek_sum = peek;
    return mix;
}

int main(void) {
    for (u32 i = 0; i < 64; ++i) table[i] = i * 7u + 3u;
    GO = 0;
    work(1);
    mb_put(0x600D);
    while (!GO) {
    }
    mb_put(work(10));
    mb_put(ds_out[0]);
    mb_put(ds_out[1]);
    mb_put(peek_sum);
    MAILBOX->status = 1;
    for (;;) {
    }
    return 0;
}
