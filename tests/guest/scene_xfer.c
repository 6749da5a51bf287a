/* CPU-to-VRAM uploads (GP0 A0h): the displayed area, odd sizes, a single pixel, every level of
 * each channel with and without the mask bit, and a 16x16 block at 1020,510 that wraps at both VRAM
 * edges; then VRAM-to-CPU reads (GP0 C0h), one of them across the edges. */
#include "render_scene.h"

static void upload_levels(u32 y, u32 mask) {
    gpu_idle();
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = (y << 16) | 0u;
    IO32(GP0) = (1u << 16) | 96u;
    for (u32 i = 0; i < 96; i += 2) {
        u32 px[2];
        for (u32 k = 0; k < 2; k++) {
            u32 level = (i + k) & 31u, channel = (i + k) >> 5;
            px[k] = (level << (5u * channel)) | mask;
        }
        IO32(GP0) = px[0] | (px[1] << 16);
    }
}

int main(void) {
    display_setup();
    upload_pattern(0, 0, 320, 240, 1);
    upload_pattern(40, 40, 33, 17, 2);
    upload_pattern(300, 100, 1, 1, 4);
    upload_levels(200, 0);
    upload_levels(201, 0x8000u);
    upload_pattern(1020, 510, 16, 16, 3);
    read_rect(1020, 510, 16, 16);
    read_rect(0, 200, 96, 2);
    read_rect(30, 35, 50, 30);
    scene_done();
    return 0;
}
