/* Gouraud shading as the console interpolates it: a full-screen shaded quad, shaded triangles of
 * both windings and a thin one, flat and shaded lines at many slopes, and a 64 x 8 quad whose red
 * falls from 23 to 0 left to right (at 8 bits it reaches level 0 on the right third; taken to
 * 5 bits first it would never go below level 1). GP0 C0h reads the quad's first row first
 * (32 words), then the whole picture. */
#include "render_scene.h"

static u32 vx(u32 x, u32 y) { return (y << 16) | x; }

static void shaded_tri(u32 c0, u32 a, u32 c1, u32 b, u32 c2, u32 c) {
    gpu_idle();
    IO32(GP0) = 0x30000000u | c0;
    IO32(GP0) = a;
    IO32(GP0) = c1;
    IO32(GP0) = b;
    IO32(GP0) = c2;
    IO32(GP0) = c;
}

static void shaded_quad(u32 c0, u32 a, u32 c1, u32 b, u32 c2, u32 c, u32 c3, u32 d) {
    gpu_idle();
    IO32(GP0) = 0x38000000u | c0;
    IO32(GP0) = a;
    IO32(GP0) = c1;
    IO32(GP0) = b;
    IO32(GP0) = c2;
    IO32(GP0) = c;
    IO32(GP0) = c3;
    IO32(GP0) = d;
}

static void line(u32 bgr, u32 a, u32 b) {
    gpu_idle();
    IO32(GP0) = 0x40000000u | bgr;
    IO32(GP0) = a;
    IO32(GP0) = b;
}

static void draw(void) {
    shaded_quad(0x0000FFu, vx(0, 0), 0x00FF00u, vx(320, 0), 0xFF0000u, vx(0, 240), 0x404040u, vx(320, 240));
    shaded_tri(0x2030F0u, vx(12, 14), 0xF0C010u, vx(140, 40), 0x10F070u, vx(40, 150));
    shaded_tri(0x8000FFu, vx(290, 20), 0x00FFFFu, vx(170, 35), 0xFFFF00u, vx(230, 170));
    shaded_tri(0xFFFFFFu, vx(150, 60), 0x000000u, vx(156, 230), 0x808080u, vx(153, 100));
    shaded_quad(0x000017u, vx(100, 200), 0x000000u, vx(164, 200), 0x000017u, vx(100, 208), 0x000000u, vx(164, 208));
    line(0x00FFFFFFu, vx(5, 170), vx(300, 190));
    line(0x0000FFFFu, vx(10, 235), vx(90, 160));
    line(0x00FF00FFu, vx(250, 100), vx(270, 230));
    line(0x00FFFF00u, vx(315, 5), vx(180, 6));
    shaded_line(0x0000FFu, vx(20, 60), 0xFF0000u, vx(180, 120));
    shaded_line(0x00FF00u, vx(300, 230), 0xFF00FFu, vx(200, 60));
}

int main(void) {
    display_setup();
    wait_vblanks(4); /* the render thread starts at the first VBlank */
    draw();
    read_rect(100, 200, 64, 1);
    read_rect(0, 0, 320, 240);
    scene_done_redraw(draw);
    return 0;
}
