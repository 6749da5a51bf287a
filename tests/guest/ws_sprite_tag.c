/* A HUD sprite drawn each frame through a routine the test's game.toml names as a sprite drawer:
 * st_sprite takes the sprite's packet (a0, its link word) as a game's sprite routine does. On a
 * 320x240 display an ordering table sent by linked-list DMA holds a full-screen background, the
 * red 16x8 rectangle at X 300, Y 200 that goes through st_sprite, and a green one of the same size
 * at X 300, Y 184 that does not. The half-word at ANCHOR holds 320, the screen's right edge.
 * The program draws a frame, reports it is ready (result 0 = 0x600D), waits until the harness
 * writes a non-zero byte at GO, then draws on; after ten frames it marks its results done. */
#include "ws_list.h"

#define GO (*(volatile u8*)0x80090010u)
#define ANCHOR (*(volatile u16*)0x800F1000u)

/* In assembly, so that the routine stays one small function of its own. */
u32 st_sprite(volatile u32* packet);
__asm__(
    ".text\n.globl st_sprite\n.type st_sprite, @function\n.set push\n.set noreorder\nst_sprite:\n"
    "  lw $2, 4($4)\n  jr $31\n  nop\n.set pop\n.size st_sprite, .-st_sprite\n");

static void rect(u32 at, u32 next, u32 bgr, u32 x, u32 y, u32 w, u32 h) {
    LIST[at] = (3u << 24) | next;
    LIST[at + 1] = 0x60000000u | bgr;
    LIST[at + 2] = (y << 16) | x;
    LIST[at + 3] = (h << 16) | w;
}

/* One frame: the list built, the sprite handed to its routine, the list sent. */
__attribute__((noinline)) static void frame(void) {
    rect(0, list_link(4), 0x202020u, 0, 0, 320, 240);
    rect(4, list_link(8), 0x0000F8u, 300, 200, 16, 8);
    rect(8, LIST_END, 0x00F800u, 300, 184, 16, 8);
    st_sprite(&LIST[4]);
    list_send();
    list_wait_vblank();
}

int main(void) {
    GO = 0;
    ANCHOR = 320;
    display_setup();
    display_on();
    list_dma_setup();
    frame();
    mb_put(0x600D);
    while (!GO) {
        frame();
    }
    for (u32 n = 0;; ++n) {
        frame();
        if (n == 10) MAILBOX->status = 1;
    }
    return 0;
}
