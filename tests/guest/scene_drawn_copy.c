/* VRAM-to-VRAM copies of drawn pixels inside the displayed area: gouraud triangles copied apart,
 * over their own source in every direction, under the mask rules, and from a source that lies
 * partly outside the display (an uploaded pattern there). Redraws on request. */
#include "render_scene.h"

static u32 vx(u32 x, u32 y) { return (y << 16) | x; }

static void shaded(u32 c0, u32 a, u32 c1, u32 b, u32 c2, u32 c) {
    gpu_idle();
    IO32(GP0) = 0x30000000u | c0;
    IO32(GP0) = a;
    IO32(GP0) = c1;
    IO32(GP0) = b;
    IO32(GP0) = c2;
    IO32(GP0) = c;
}

static void draw(void) {
    gpu_idle();
    IO32(GP0) = 0x02000000u;
    IO32(GP0) = 0;
    IO32(GP0) = vx(320, 240);
    upload_pattern(320, 0, 64, 64, 7);
    shaded(0x000000FFu, vx(4, 4), 0x0000FF00u, vx(150, 30), 0x00FF0000u, vx(30, 110));
    shaded(0x00FFFF00u, vx(120, 10), 0x0000FFFFu, vx(90, 100), 0x00FF00FFu, vx(155, 115));
    shaded(0x00FFFFFFu, vx(290, 2), 0x00202020u, vx(319, 60), 0x008080FFu, vx(270, 60));
    copy_rect(0, 0, 160, 0, 160, 120);   /* apart, to the right */
    copy_rect(20, 20, 33, 41, 100, 60);  /* down and right over its own source */
    copy_rect(170, 30, 161, 17, 90, 70); /* up and left over its own source */
    copy_rect(288, 0, 100, 200, 64, 40); /* half from the display, half from beyond it */
    copy_rect(40, 40, 290, 150, 60, 30); /* partly beyond the display */
    gpu_idle();
    IO32(GP0) = 0xE6000001u; /* set the mask bit on what is copied next */
    copy_rect(0, 0, 0, 130, 96, 64);
    IO32(GP0) = 0xE6000002u; /* keep pixels whose mask bit is set */
    shaded(0x00FF8000u, vx(0, 120), 0x000080FFu, vx(200, 140), 0x0000FF80u, vx(60, 239));
    copy_rect(100, 20, 30, 150, 80, 60);
    gpu_idle();
    IO32(GP0) = 0xE6000000u;
}

int main(void) {
    display_setup();
    wait_vblanks(4); /* the render thread starts at the first VBlank */
    draw();
    read_rect(0, 0, 320, 240);
    scene_done_redraw(draw);
    return 0;
}
