/* A picture whose window pixels can be measured: the top half alternates white (level 31) and
 * black one VRAM column at a time, so a presenter's column widths and edges show; the bottom half
 * is white, for the level a window shows for 31 and for the scanlines over it. */
#include "render_scene.h"

int main(void) {
    display_setup();
    gpu_idle();
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0u;
    IO32(GP0) = (240u << 16) | 320u;
    for (u32 y = 0; y < 240; y++)
        for (u32 x = 0; x < 320; x += 2) IO32(GP0) = y < 120 ? 0x7FFFu : 0x7FFF7FFFu;
    scene_done();
    return 0;
}
