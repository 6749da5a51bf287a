/* VRAM fills (GP0 02h): every level of red, green, blue and grey as 16x16 blocks over a pattern
 * with mask bits, a fill that wraps at the right edge (x 1000 rounds to 992, width 100 to 112) and
 * one that wraps at the bottom into the displayed rows; then GP0 C0h reads of the results. */
#include "render_scene.h"

static u32 grey(u32 level) { return (level << 3) | (level << 11) | (level << 19); }

int main(void) {
    display_setup();
    upload_pattern(0, 0, 320, 240, 7);
    for (u32 l = 0; l < 32; l++) {
        u32 x = (l % 16u) * 16u, y = (l / 16u) * 16u;
        fill(l << 3, x, y, 16, 16);
        fill(l << 11, x, 32 + y, 16, 16);
        fill(l << 19, x, 64 + y, 16, 16);
        fill(grey(l), x, 96 + y, 16, 16);
    }
    fill(0x004080F8u, 1000, 300, 100, 20);
    fill(0x00F84020u, 256, 500, 48, 30);
    read_rect(0, 300, 96, 20);
    read_rect(960, 300, 64, 20);
    read_rect(256, 0, 64, 20);
    read_rect(0, 0, 256, 8);
    scene_done();
    return 0;
}
