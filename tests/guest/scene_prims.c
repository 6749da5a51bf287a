/* Untextured primitives the OpenGL renderer draws on the GPU: flat triangles of both windings,
 * flat rectangles (a 16x16 one drawn in software and uploaded, a 17x16 one on the GPU), horizontal,
 * vertical and zero-length lines, the four blend modes, and mask set and check; then GP0 C0h reads
 * of the results. */
#include "render_scene.h"

static u32 vx(u32 x, u32 y) { return (y << 16) | x; }

static void tri(u32 cmd, u32 bgr, u32 a, u32 b, u32 c) {
    gpu_idle();
    IO32(GP0) = cmd | bgr;
    IO32(GP0) = a;
    IO32(GP0) = b;
    IO32(GP0) = c;
}

static void rect(u32 cmd, u32 bgr, u32 x, u32 y, u32 w, u32 h) {
    gpu_idle();
    IO32(GP0) = cmd | bgr;
    IO32(GP0) = vx(x, y);
    IO32(GP0) = vx(w, h);
}

static void line(u32 bgr, u32 a, u32 b) {
    gpu_idle();
    IO32(GP0) = 0x40000000u | bgr;
    IO32(GP0) = a;
    IO32(GP0) = b;
}

static void draw(void) {
    upload_pattern(0, 0, 320, 240, 3);
    tri(0x20000000u, 0x0030C0F0u, vx(10, 10), vx(120, 30), vx(30, 110));
    tri(0x20000000u, 0x00F04010u, vx(150, 100), vx(130, 20), vx(200, 60));
    rect(0x60000000u, 0x0080F020u, 240, 200, 16, 16);
    rect(0x60000000u, 0x002080F0u, 270, 200, 17, 16);
    line(0x00FFFFFFu, vx(5, 130), vx(200, 130));
    line(0x0000FF00u, vx(210, 5), vx(210, 180));
    line(0x00FF0000u, vx(220, 50), vx(220, 50));
    for (u32 mode = 0; mode < 4; mode++) {
        gpu_idle();
        IO32(GP0) = 0xE1000000u | (mode << 5);
        tri(0x22000000u, 0x0060A0E0u, vx(10 + mode * 70, 140), vx(70 + mode * 70, 150), vx(20 + mode * 70, 190));
        rect(0x62000000u, 0x00E02060u, 30 + mode * 70, 160, 40, 20);
    }
    gpu_idle();
    IO32(GP0) = 0xE1000000u;
    IO32(GP0) = 0xE6000001u;
    rect(0x60000000u, 0x000000F8u, 250, 20, 30, 30);
    gpu_idle();
    IO32(GP0) = 0xE6000002u;
    tri(0x20000000u, 0x00F8F800u, vx(240, 10), vx(310, 10), vx(240, 80));
    gpu_idle();
    IO32(GP0) = 0xE6000000u;
}

int main(void) {
    display_setup();
    draw();
    read_rect(0, 0, 320, 240);
    scene_done_redraw(draw);
    return 0;
}
