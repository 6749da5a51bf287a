/* Full-width drawing for native-wide pictures on a 320x240 NTSC display, redrawn every frame from
 * packets in RAM sent by linked-list DMA:
 * - a black fill of the whole display (GP0 02h at the framebuffer base);
 * - a full-screen textured backdrop quad (raw 15-bit texture at VRAM 640,0: red = u / 8,
 *   green = v / 2, blue 8), the first drawing of the frame;
 * - a small shaded triangle at the bottom, which ends the frame's background phase;
 * - a yellow flat rectangle from the framebuffer base across the display width, rows 20..39;
 * - with "set mask" on, a red 30x40 rectangle in each margin (X -40 and 330, Y 100);
 * - with "check mask" on, a 60x48 sprite of the texture over each red rectangle (X -50 and 300,
 *   Y 110), which must leave the red pixels alone;
 * - a black 16x16 rectangle wholly inside each margin (X -30 and 320, Y 180) and a 16x16 sprite
 *   of the texture (blue 8) over it.
 * result[0] counts frames. */
#include "ws_list.h"

#define XY(x, y) (((u32)(y) & 0xFFFFu) << 16 | ((u32)(x) & 0xFFFFu))

static void texture_upload(void) {
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 640u;
    IO32(GP0) = (64u << 16) | 256u;
    for (u32 v = 0; v < 64; v++)
        for (u32 u = 0; u < 256; u += 2) {
            const u32 a = (u >> 3) | (v >> 1) << 5 | 8u << 10;
            const u32 b = ((u + 1) >> 3) | (v >> 1) << 5 | 8u << 10;
            IO32(GP0) = a | b << 16;
        }
}

static u32 rect(u32 at, u32 colour, int x, int y, int w, int h) {
    LIST[at] = 0x60000000u | colour;
    LIST[at + 1] = XY(x, y);
    LIST[at + 2] = XY(w, h);
    return at + 3;
}

static u32 sprite(u32 at, int x, int y, int w, int h) {
    LIST[at] = 0x65808080u;
    LIST[at + 1] = XY(x, y);
    LIST[at + 2] = (0u << 16) | (0u << 8) | 0u;
    LIST[at + 3] = XY(w, h);
    return at + 4;
}

int main(void) {
    display_setup();
    display_on();
    for (int i = 0; i < 17; i++) mb_put(0);
    list_dma_setup();
    texture_upload();
    const u32 page = 10u | 2u << 7;

    /* Packet 0 (words 0..9): the backdrop. */
    LIST[0] = (9u << 24) | list_link(10);
    LIST[1] = 0x2D808080u;
    LIST[2] = XY(0, 0);
    LIST[3] = 0u;
    LIST[4] = XY(320, 0);
    LIST[5] = page << 16 | 255u;
    LIST[6] = XY(0, 240);
    LIST[7] = 63u << 8;
    LIST[8] = XY(320, 240);
    LIST[9] = 63u << 8 | 255u;
    /* Packet 1 (words 10..16): the shaded triangle. */
    LIST[10] = (6u << 24) | list_link(20);
    LIST[11] = 0x30400000u;
    LIST[12] = XY(150, 225);
    LIST[13] = 0x00004000u;
    LIST[14] = XY(170, 225);
    LIST[15] = 0x00000040u;
    LIST[16] = XY(160, 235);
    /* Packet 2 (words 20..23): the full-width rectangle. */
    LIST[20] = (3u << 24) | list_link(30);
    rect(21, 0x00F8F8u, 0, 20, 320, 20);
    /* Packet 3 (words 30..37): the red rectangles, setting the mask bit. */
    LIST[30] = (7u << 24) | list_link(40);
    LIST[31] = 0xE6000001u;
    rect(rect(32, 0x0000F8u, -40, 100, 30, 40), 0x0000F8u, 330, 100, 30, 40);
    /* Packet 4 (words 40..51): the sprites over them, checking the mask bit. */
    LIST[40] = (11u << 24) | list_link(60);
    LIST[41] = 0xE6000002u;
    LIST[42] = 0xE1000000u | page;
    const u32 end = sprite(sprite(43, -50, 110, 60, 48), 300, 110, 60, 48);
    LIST[end] = 0xE6000000u;
    /* Packet 5 (words 60..74): the margin sprites over their black rectangles. */
    LIST[60] = (14u << 24) | LIST_END;
    sprite(sprite(rect(rect(61, 0x000000u, -30, 180, 16, 16), 0x000000u, 320, 180, 16, 16), -30, 180, 16, 16), 320,
           180, 16, 16);
    for (;;) {
        fill(0x000000u, 0, 0, 320, 240);
        list_send();
        MAILBOX->result[0]++;
        list_wait_vblank();
    }
}
