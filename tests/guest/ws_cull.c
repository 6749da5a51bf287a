/* Runs one block of cull-site instructions from two RAM copies, one at the addresses a game.toml
 * lists as widescreen sites (0x80080000) and one elsewhere (0x80081000), over and over on a 320x240
 * NTSC display. Per copy c (results 1 + 5c ...): slti 370 < 320, slti 374 < 320, bltz -40 taken,
 * the half angle loaded, and the X stored for 100. result[0] counts passes. result[16] chooses the
 * drawing areas: 0 sets 0..159 then 160..319 each pass (a vertical split screen), 1 only 0..319. */
#include "display.h"

extern const u32 ws_site_block[], ws_site_block_end[];

typedef u32 (*site_fn)(s32, volatile u16 *);

static void copy_block(u32 base) {
    volatile u32 *dst = (volatile u32 *)base;
    for (const u32 *src = ws_site_block; src < ws_site_block_end; src++) *dst++ = *src;
}

static u32 call(u32 address, s32 a0, volatile u16 *a1) { return ((site_fn)address)(a0, a1); }

static void draw_area(u32 left, u32 right) {
    IO32(GP0) = 0xE3000000u | left;
    IO32(GP0) = 0xE4000000u | (239u << 10) | right;
}

int main(void) {
    static const u32 bases[2] = {0x80080000u, 0x80081000u};
    volatile u16 stored = 0;
    display_setup();
    fill(0x404040u, 0, 0, 320, 240);
    display_on();
    copy_block(bases[0]);
    copy_block(bases[1]);
    for (int i = 0; i < 17; i++) mb_put(0);
    for (;;) {
        for (int c = 0; c < 2; c++) {
            const u32 b = bases[c];
            MAILBOX->result[1 + 5 * c] = call(b + 0x00, 370, 0);
            MAILBOX->result[2 + 5 * c] = call(b + 0x00, 374, 0);
            MAILBOX->result[3 + 5 * c] = call(b + 0x10, -40, 0);
            MAILBOX->result[4 + 5 * c] = call(b + 0x30, 0, 0);
            call(b + 0x40, 100, &stored);
            MAILBOX->result[5 + 5 * c] = (u32)(s32)(s16)stored;
        }
        if (MAILBOX->result[16] == 0) {
            draw_area(0, 159);
            draw_area(160, 319);
        } else {
            draw_area(0, 319);
        }
        MAILBOX->result[0]++;
    }
}
