/* An overlay of overlay_live.c, built twice (LIVE_OVL 1 and 2) to run at LIVE_OVL_BASE: an entry
   table, then a kernel that calls helpers of its own. The two builds share an address but not a
   byte of code, as two overlays of a game do. */
#include "guest.h"
#include "overlay_live.h"

#define OVERLAY __attribute__((noinline))

#if LIVE_OVL == 1
OVERLAY static u32 mix(u32 h, u32 v) {
    h ^= v;
    h *= 0x01000193u;
    return h ^ (h >> 15);
}

OVERLAY static u32 fold(const u32* w, u32 n) {
    u32 h = 0x811C9DC5u;
    for (u32 i = 0; i < n; ++i) h = mix(h, w[i]);
    return h;
}

OVERLAY u32 live_kernel(u32 seed, u32 rounds) {
    u32 w[16];
    for (u32 i = 0; i < 16; ++i) w[i] = seed * (i + 1) + i;
    u32 h = seed;
    for (u32 r = 0; r < rounds; ++r) {
        w[r & 15] += fold(w, 16) >> (r & 7);
        h = mix(h, w[(r * 7) & 15]);
    }
    return h;
}
#else
OVERLAY static u32 step(u32 x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

OVERLAY static u32 tally(u32 x, u32 n) {
    u32 sum = 0;
    switch (n & 3) {
        case 0: sum = x; break;
        case 1: sum = x * 3u; break;
        case 2: sum = x ^ 0xA5A5A5A5u; break;
        default: sum = x + n; break;
    }
    return sum;
}

OVERLAY u32 live_kernel(u32 seed, u32 rounds) {
    u32 x = seed | 1u, acc = 0;
    for (u32 r = 0; r < rounds * 8; ++r) {
        x = step(x);
        acc += tally(x, r);
    }
    return acc ^ x;
}
#endif

__attribute__((section(".text.table"), used)) u32 (*const live_table[1])(u32, u32) = {live_kernel};
