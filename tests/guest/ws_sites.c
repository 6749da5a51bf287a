/* Runs the rule block from a listed (0x80080000) and an unlisted (0x80081000) copy on a 320x240
 * display and returns: results 0..12 from the listed copy, 13..25 from the unlisted one, in the
 * order of the block's entries. */
#include "display.h"

extern const u32 ws_rules_block[], ws_rules_block_end[];

typedef u32 (*rule_fn)(u32, u32);

static u32 call(u32 address, u32 a0, u32 a1) { return ((rule_fn)address)(a0, a1); }

int main(void) {
    static const u32 bases[2] = {0x80080000u, 0x80081000u};
    static volatile s32 plane_nx = 1000;
    static volatile s16 clip_edge = 0;
    IO16(0x1F800176u) = 320; /* the camera halfword of the backdrop entry */
    display_setup();
    display_on();
    for (int c = 0; c < 2; c++) {
        volatile u32 *dst = (volatile u32 *)bases[c];
        for (const u32 *src = ws_rules_block; src < ws_rules_block_end; src++) *dst++ = *src;
    }
    for (int c = 0; c < 2; c++) {
        const u32 b = bases[c];
        mb_put(call(b + 0x000, (u32)-16, 0));
        mb_put(call(b + 0x010, 0, 0));
        mb_put(call(b + 0x020, 0, 0));
        mb_put(call(b + 0x030, 0, 0));
        mb_put(call(b + 0x040, (u32)&plane_nx, 0));
        mb_put(call(b + 0x050, (u32)&clip_edge, 0));
        mb_put(call(b + 0x060, 10, 0));
        mb_put(call(b + 0x070, (u32)-40, 0));
        mb_put(call(b + 0x090, 7, 7));
        mb_put(call(b + 0x0B0, 5, 0));
        mb_put(call(b + 0x0C0, 1200, 0));
        mb_put(call(b + 0x0D0, 0xFFF0u, 320));
        mb_put(call(b + 0x0E0, 0, 0));
    }
    return 0;
}
