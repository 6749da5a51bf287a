/* A netplay fixture whose picture changes only once every 180 frames: each era begins with the four
 * quadrants filled in colours turned one place on from the last era's, and nothing is drawn until the
 * next. A renderer that misses a VRAM change therefore keeps showing it for seconds. The era's number
 * is kept at 0x80180000. */
#include "display.h"
#include "vblank_poll.h"

#define ERA_FRAMES 180
#define ERA (*(volatile u32*)0x80180000u)

static const u32 kColours[4] = {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu};

int main(void) {
    interrupts_off();
    display_setup();
    display_on();
    u32 era = 0, left = 0;
    for (;;) {
        wait_vblank();
        if (left) {
            --left;
            continue;
        }
        fill(kColours[era & 3u], 0, 0, 160, 120);
        fill(kColours[(era + 1u) & 3u], 160, 0, 160, 120);
        fill(kColours[(era + 2u) & 3u], 0, 120, 160, 120);
        fill(kColours[(era + 3u) & 3u], 160, 120, 160, 120);
        ERA = era;
        ++era;
        left = ERA_FRAMES - 1;
    }
    return 0;
}
