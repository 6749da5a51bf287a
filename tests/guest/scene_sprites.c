/* Sprites the OpenGL renderer draws on the GPU: 4-, 8- and 15-bit texture pages through their
 * CLUTs, raw and modulated, with transparent texels (0) and black texels with STP (0x8000), a
 * texture window, and the four blend modes; then GP0 C0h reads of the results. */
#include "render_scene.h"

static u32 vx(u32 x, u32 y) { return (y << 16) | x; }

/* Texture data at x 640 (4- and 8-bit pages share the words) and 768 (15-bit), a CLUT at 0,480. */
static void textures(void) {
    gpu_idle();
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = vx(0, 480);
    IO32(GP0) = vx(256, 1);
    for (u32 i = 0; i < 256; i += 2) {
        u32 a = i == 0 ? 0u : pattern_pixel(i, 9), b = i + 1 == 1 ? 0x8000u : pattern_pixel(i + 1, 9);
        IO32(GP0) = a | (b << 16);
    }
    upload_pattern(640, 0, 128, 64, 5);
    upload_pattern(768, 0, 64, 64, 11);
}

static void sprite(u32 cmd, u32 bgr, u32 x, u32 y, u32 uv, u32 w, u32 h) {
    gpu_idle();
    IO32(GP0) = cmd | bgr;
    IO32(GP0) = vx(x, y);
    IO32(GP0) = (((480u << 6) | 0u) << 16) | uv;
    IO32(GP0) = vx(w, h);
}

static void page(u32 attr) {
    gpu_idle();
    IO32(GP0) = 0xE1000000u | attr;
}

static void draw(void) {
    upload_pattern(0, 0, 320, 240, 3);
    textures();
    /* 4-bit at page 10, 8-bit at page 10 with depth 1, 15-bit at page 12. */
    page(10);
    sprite(0x65000000u, 0, 4, 4, 0, 60, 40);
    sprite(0x64000000u, 0x00C06090u, 70, 4, 0x0203u, 60, 40);
    page(10 | 1u << 7);
    sprite(0x65000000u, 0, 140, 4, 0, 60, 40);
    sprite(0x64000000u, 0x0050F0A0u, 210, 4, 0x0405u, 60, 40);
    page(12 | 2u << 7);
    sprite(0x65000000u, 0, 4, 50, 0, 60, 40);
    sprite(0x64000000u, 0x00808080u, 70, 50, 0, 60, 40);
    gpu_idle();
    IO32(GP0) = 0xE2000000u | 1u | (1u << 10);
    sprite(0x65000000u, 0, 140, 50, 0, 60, 40);
    gpu_idle();
    IO32(GP0) = 0xE2000000u;
    for (u32 mode = 0; mode < 4; mode++) {
        page(12 | 2u << 7 | mode << 5);
        sprite(0x66000000u, 0x00808080u, 4 + mode * 78, 100, 0, 70, 50);
        page(10 | mode << 5);
        sprite(0x67000000u, 0, 4 + mode * 78, 160, 0, 70, 50);
    }
    page(0);
}

int main(void) {
    display_setup();
    draw();
    read_rect(0, 0, 320, 240);
    scene_done_redraw(draw);
    return 0;
}
