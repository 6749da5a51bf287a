/* Runs of square sprites, which the OpenGL renderer hands a software rasteriser as point sprites:
 * 16x16 4-bit sprites raw, 8x8 8-bit sprites modulated and every other one additive, and odd 15x15
 * 15-bit sprites at odd places, each run in one batch, and 16x16 sprites each under a flat triangle,
 * opaque and additive, overlapping their neighbours; then GP0 C0h reads of the results. */
#include "render_scene.h"

static u32 vx(u32 x, u32 y) { return (y << 16) | x; }

/* Texture data at x 640 (4- and 8-bit pages share the words) and 768 (15-bit), a CLUT at 0,480. */
static void textures(void) {
    gpu_idle();
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = vx(0, 480);
    IO32(GP0) = vx(256, 1);
    for (u32 i = 0; i < 256; i += 2) {
        u32 a = i == 0 ? 0u : pattern_pixel(i, 7), b = i + 1 == 1 ? 0x8000u : pattern_pixel(i + 1, 7);
        IO32(GP0) = a | (b << 16);
    }
    upload_pattern(640, 0, 128, 64, 4);
    upload_pattern(768, 0, 64, 64, 13);
}

static void sprite(u32 cmd, u32 x, u32 y, u32 uv, u32 w) {
    IO32(GP0) = cmd;
    IO32(GP0) = vx(x, y);
    IO32(GP0) = (((480u << 6) | 0u) << 16) | uv;
    IO32(GP0) = vx(w, w);
}

static void draw(void) {
    upload_pattern(0, 0, 320, 240, 2);
    textures();
    gpu_idle();
    IO32(GP0) = 0xE100000Au;
    for (u32 i = 0; i < 24; i++) {
        gpu_idle();
        sprite(0x65000000u, 4 + (i % 12) * 18, 4 + (i / 12) * 18, (i * 8) & 0x3Fu, 16);
    }
    gpu_idle();
    IO32(GP0) = 0xE100000Au | 1u << 7 | 1u << 5;
    for (u32 i = 0; i < 16; i++) {
        gpu_idle();
        sprite(((i & 1) ? 0x66000000u : 0x64000000u) | 0x00C06090u, 10 + i * 9, 60 + (i & 3) * 5,
               (i * 3) << 8 | (i * 5), 8);
    }
    gpu_idle();
    IO32(GP0) = 0xE100000Cu | 2u << 7;
    for (u32 i = 0; i < 12; i++) {
        gpu_idle();
        sprite(0x65000000u, 3 + i * 17, 101 + (i & 1) * 3, i << 8 | (i * 2), 15);
    }
    gpu_idle();
    IO32(GP0) = 0xE100000Au | 1u << 5;
    for (u32 i = 0; i < 48; i++) {
        const u32 x = 12u + (i * 37u) % 290u, y = 130u + (i * 23u) % 96u;
        gpu_idle();
        sprite((i & 1) ? 0x67000000u : 0x65000000u, x - 8u, y - 8u, (i * 16u) & 0x30u, 16);
        gpu_idle();
        IO32(GP0) = ((i & 2) ? 0x22000000u : 0x20000000u) | (0x30u + i) << 8 | 0x200040u;
        IO32(GP0) = vx(x - 6u, y - 6u);
        IO32(GP0) = vx(x + 6u, y - 2u);
        IO32(GP0) = vx(x - 2u, y + 6u);
    }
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
