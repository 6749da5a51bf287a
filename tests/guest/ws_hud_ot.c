/* Draws each frame through an ordering table sent by linked-list DMA on a 320x240 NTSC display:
 * table entry 0 holds a full-screen background rectangle, entries 1 and 2 are empty, and after
 * entry 2 (the front rank) come two HUD rectangles 16x8 at Y 200: one at X 300 (red) and one at X
 * 10 (green). When result[16] is not 0, 32 small 4x4 HUD rectangles join them on the front rank.
 * result[0] counts frames. */
#include "ws_list.h"

static void rect(u32 at, u32 next, u32 bgr, u32 x, u32 y, u32 w, u32 h) {
    LIST[at] = (3u << 24) | next;
    LIST[at + 1] = 0x60000000u | bgr;
    LIST[at + 2] = (y << 16) | x;
    LIST[at + 3] = (h << 16) | w;
}

static void build(u32 extras) {
    LIST[0] = list_link(4); /* entry 0 */
    rect(4, list_link(8), 0x202020u, 0, 0, 320, 240);
    LIST[8] = list_link(9); /* entry 1 */
    LIST[9] = list_link(12); /* entry 2: the front rank */
    rect(12, list_link(16), 0x0000F8u, 300, 200, 16, 8);
    rect(16, extras ? list_link(64) : LIST_END, 0x00F800u, 10, 200, 16, 8);
    for (u32 i = 0; i < extras; i++)
        rect(64 + 4 * i, i + 1 < extras ? list_link(64 + 4 * (i + 1)) : LIST_END, 0xF80000u, 40 + 7 * i, 20, 4, 4);
}

int main(void) {
    display_setup();
    display_on();
    for (int i = 0; i < 17; i++) mb_put(0);
    list_dma_setup();
    for (;;) {
        build(MAILBOX->result[16] ? 32u : 0u);
        list_send();
        MAILBOX->result[0]++;
        list_wait_vblank();
    }
}
