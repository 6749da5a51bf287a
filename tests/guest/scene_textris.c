/* Free-form textured triangles, flat and gouraud, over a smooth 15-bit texture, and gouraud
 * triangles, drawn on the GPU; their pixels match the software renderer's within a bounded
 * difference, since the two interpolate differently. Then GP0 C0h reads of the results. */
#include "render_scene.h"

static u32 vx(u32 x, u32 y) { return (y << 16) | x; }

static void draw(void) {
    gpu_idle();
    IO32(GP0) = 0x02000000u;
    IO32(GP0) = 0;
    IO32(GP0) = vx(320, 240);
    /* A smooth page at x 768: texel (u, v) = (u / 2, v / 2, 16), never transparent. */
    gpu_idle();
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = vx(768, 0);
    IO32(GP0) = vx(64, 64);
    for (u32 v = 0; v < 64; v++)
        for (u32 u = 0; u < 64; u += 2)
            IO32(GP0) = ((u / 2) | ((v / 2) << 5) | (16u << 10)) | (((u + 1) / 2 | ((v / 2) << 5) | (16u << 10)) << 16);
    const u32 page = 12u | 2u << 7;
    gpu_idle();
    IO32(GP0) = 0x24808080u;
    IO32(GP0) = vx(10, 10);
    IO32(GP0) = 0x0302u;
    IO32(GP0) = vx(150, 30);
    IO32(GP0) = (page << 16) | 0x0A3Cu;
    IO32(GP0) = vx(40, 140);
    IO32(GP0) = 0x3C08u;
    gpu_idle();
    IO32(GP0) = 0x34C08040u;
    IO32(GP0) = vx(170, 20);
    IO32(GP0) = 0x0101u;
    IO32(GP0) = 0x0040FF80u;
    IO32(GP0) = vx(310, 60);
    IO32(GP0) = (page << 16) | 0x1038u;
    IO32(GP0) = 0x00FF2080u;
    IO32(GP0) = vx(200, 200);
    IO32(GP0) = 0x3A06u;
    gpu_idle();
    IO32(GP0) = 0x30FF0000u;
    IO32(GP0) = vx(20, 150);
    IO32(GP0) = 0x0000FF00u;
    IO32(GP0) = vx(150, 170);
    IO32(GP0) = 0x000000FFu;
    IO32(GP0) = vx(60, 235);
}

int main(void) {
    display_setup();
    wait_vblanks(4); /* the render thread starts at the first VBlank */
    draw();
    read_rect(0, 0, 320, 240);
    scene_done_redraw(draw);
    return 0;
}
