/* 2D primitives for native-wide pictures on a 320x240 NTSC display, redrawn every frame from
 * packets in RAM sent by linked-list DMA: a grey clear, a blue flat quad spanning the display
 * width at rows 20..83 (64 tall), a green one at rows 100..162 (63 tall), and a red 20x8 rectangle
 * at X 10, Y 200. result[0] counts frames. */
#include "ws_list.h"

static void quad(u32 at, u32 next, u32 bgr, u32 y0, u32 y1) {
    LIST[at] = (5u << 24) | next;
    LIST[at + 1] = 0x28000000u | bgr;
    LIST[at + 2] = (y0 << 16) | 0u;
    LIST[at + 3] = (y0 << 16) | 320u;
    LIST[at + 4] = (y1 << 16) | 0u;
    LIST[at + 5] = (y1 << 16) | 320u;
}

int main(void) {
    display_setup();
    display_on();
    for (int i = 0; i < 17; i++) mb_put(0);
    list_dma_setup();
    quad(0, list_link(8), 0xF80000u, 20, 84);
    quad(8, list_link(16), 0x00F800u, 100, 163);
    LIST[16] = (3u << 24) | LIST_END;
    LIST[17] = 0x600000F8u;
    LIST[18] = (200u << 16) | 10u;
    LIST[19] = (8u << 16) | 20u;
    for (;;) {
        fill(0x404040u, 0, 0, 320, 240);
        list_send();
        MAILBOX->result[0]++;
        list_wait_vblank();
    }
}
