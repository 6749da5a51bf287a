/* Lines at many slopes over a dark fill: fans of steep and shallow flat lines drawn both ways,
 * lines at 45 degrees, shaded lines (one dithered), flat and shaded poly-lines, and additive lines
 * over an uploaded patch; then a GP0 C0h read of the picture. At a raised internal resolution each
 * point the console plots is a whole pixel of the scaled picture. */
#include "render_scene.h"

static u32 vx(u32 x, u32 y) { return (y << 16) | x; }

static void line(u32 cmd, u32 bgr, u32 a, u32 b) {
    gpu_idle();
    IO32(GP0) = cmd | bgr;
    IO32(GP0) = a;
    IO32(GP0) = b;
}

static void draw(void) {
    gpu_idle();
    IO32(GP0) = 0xE1000000u;
    IO32(GP0) = 0x02000000u | 0x00301808u;
    IO32(GP0) = vx(0, 0);
    IO32(GP0) = vx(320, 240);
    upload_pattern(240, 160, 72, 72, 5);
    /* Steep fans: from the top down, and from the bottom up (the walk starts at the lower x). */
    for (u32 i = 0; i < 12; i++) {
        line(0x40000000u, 0x0000FFFFu, vx(10 + i * 5, 6), vx(10 + i * 9, 110));
        line(0x40000000u, 0x00FFFF00u, vx(140 - i * 2, 226), vx(130 + i * 7, 124));
    }
    /* Shallow fans, drawn left to right and right to left. */
    for (u32 i = 0; i < 10; i++) {
        line(0x40000000u, 0x0000FF00u, vx(130, 8 + i * 3), vx(300, 10 + i * 7));
        line(0x40000000u, 0x00FF00FFu, vx(230, 90 + i * 6), vx(120, 92 + i * 3));
    }
    line(0x40000000u, 0x00FFFFFFu, vx(4, 120), vx(94, 210));
    line(0x40000000u, 0x00FFFFFFu, vx(100, 120), vx(10, 210));
    shaded_line(0x000000FFu, vx(200, 6), 0x00FF0000u, vx(212, 150));
    shaded_line(0x0000FF00u, vx(310, 150), 0x00FF00FFu, vx(160, 236));
    gpu_idle();
    IO32(GP0) = 0xE1000200u; /* dithered */
    shaded_line(0x00FF2000u, vx(224, 4), 0x000080FFu, vx(236, 156));
    gpu_idle();
    IO32(GP0) = 0xE1000000u;
    /* A flat poly-line and a shaded one, ended by the terminator word. */
    IO32(GP0) = 0x48000000u | 0x0060FFC0u;
    IO32(GP0) = vx(20, 214);
    IO32(GP0) = vx(28, 150);
    IO32(GP0) = vx(60, 232);
    IO32(GP0) = vx(110, 226);
    IO32(GP0) = 0x55555555u;
    gpu_idle();
    IO32(GP0) = 0x58000000u | 0x000000FFu;
    IO32(GP0) = vx(250, 6);
    IO32(GP0) = 0x0000FF00u;
    IO32(GP0) = vx(262, 80);
    IO32(GP0) = 0x00FF0000u;
    IO32(GP0) = vx(316, 70);
    IO32(GP0) = 0x00FFFFFFu;
    IO32(GP0) = vx(300, 20);
    IO32(GP0) = 0x55555555u;
    /* Additive lines over the patch. */
    gpu_idle();
    IO32(GP0) = 0xE1000000u | (1u << 5);
    for (u32 i = 0; i < 6; i++) line(0x42000000u, 0x00402060u, vx(244 + i * 4, 164), vx(250 + i * 9, 228));
    gpu_idle();
    IO32(GP0) = 0xE1000000u;
}

int main(void) {
    display_setup();
    draw();
    read_rect(0, 0, 320, 240);
    scene_done_redraw(draw);
    return 0;
}
