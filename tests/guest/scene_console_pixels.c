/* GPU pixel rules as the console draws them, each in its own part of VRAM, read back with GP0 C0h
 * in this order (the test works out the console's pixels for each):
 *  A  0,0 128x32   a 32x32 raw textured rectangle from texel 30,31 of the 15-bit texture, unflipped,
 *                  flipped in x, in y and in both (GP0(E1h) bits 12 and 13);
 *  B  0,32 160x16  with dithering on (E1h bit 9): a Gouraud quad of one colour, a textured quad
 *                  modulated by 0x808080, a shaded and a flat line, a modulated rectangle (never
 *                  dithered);
 *  C  0,64 64x32   dithering off: a raw textured quad stretching 16 texels over 32 pixels (two
 *                  triangles, never a sprite), and a textured quad modulated by 0x4D9A23;
 *  D  0,96 48x2    row 96: the 4-bit CLUT drawn after the CPU replaced it (the cached entries,
 *                  x 0-15) and, copied from 256,500 (x 32-47), the CLUT row after a rectangle drew
 *                  over it with its own entries reversed; row 97 the CLUT after GP0(01h) (the
 *                  new entries);
 *  E  0,112 128x128 white lines: steep, shallow and the spokes of a circle.
 * The 15-bit texture is at 640,0 (64x64); the 4-bit one at 768,256. */
#include "render_scene.h"

static u32 vx(u32 x, u32 y) { return (y << 16) | (x & 0xFFFFu); }
static void gp0(u32 w) { IO32(GP0) = w; }

#define PAGE15 (10u | 2u << 7)
#define PAGE4 (12u | 1u << 4)
#define CLUT_WORD ((500u << 6) | (256u >> 4))

static void e1(u32 bits) {
    gpu_idle();
    gp0(0xE1000000u | bits);
}

static void rect(u32 cmd, u32 bgr, u32 x, u32 y, u32 u, u32 v, u32 clut, u32 w, u32 h) {
    gpu_idle();
    gp0(cmd | bgr);
    gp0(vx(x, y));
    gp0(clut << 16 | v << 8 | u);
    gp0(vx(w, h));
}

/* A textured quad from x,y of w x h pixels over texels u0..u1, v0..v1 of page. */
static void tquad(u32 cmd, u32 bgr, u32 x, u32 y, u32 w, u32 h, u32 u0, u32 v0, u32 u1, u32 v1, u32 page) {
    gpu_idle();
    gp0(cmd | bgr);
    gp0(vx(x, y));
    gp0(v0 << 8 | u0);
    gp0(vx(x + w, y));
    gp0(page << 16 | v0 << 8 | u1);
    gp0(vx(x, y + h));
    gp0(v1 << 8 | u0);
    gp0(vx(x + w, y + h));
    gp0(v1 << 8 | u1);
}

static void line(u32 bgr, int x0, int y0, int x1, int y1) {
    gpu_idle();
    gp0(0x40000000u | bgr);
    gp0(vx((u32)x0 & 0x7FF, (u32)y0 & 0x7FF));
    gp0(vx((u32)x1 & 0x7FF, (u32)y1 & 0x7FF));
}

/* Spokes from the centre of E: ends on a circle of radius 60 (rounded, 24 directions). */
static const s8 kSpokes[24][2] = {{60, 0},   {58, 16},   {52, 30},   {42, 42},   {30, 52},   {16, 58},
                                  {0, 60},   {-16, 58},  {-30, 52},  {-42, 42},  {-52, 30},  {-58, 16},
                                  {-60, 0},  {-58, -16}, {-52, -30}, {-42, -42}, {-30, -52}, {-16, -58},
                                  {0, -60},  {16, -58},  {30, -52},  {42, -42},  {52, -30},  {58, -16}};

static void draw(void) {
    gpu_idle();
    gp0(0xE3000000u);
    gp0(0xE4000000u | 511u << 10 | 1023u);
    gp0(0xE5000000u);
    fill(0, 0, 0, 320, 256);
    fill(0, 256, 496, 64, 16);
    /* The 15-bit texture: texel u, v is pattern_pixel(v * 61 + u, 21), so rows differ. */
    gpu_idle();
    gp0(0xA0000000u);
    gp0(vx(640, 0));
    gp0(vx(64, 64));
    for (u32 v = 0; v < 64; v++)
        for (u32 u = 0; u < 64; u += 2) gp0(pattern_pixel(v * 61 + u, 21) | (u32)pattern_pixel(v * 61 + u + 1, 21) << 16);
    /* The 4-bit texture: indices 15..0 along a row of 16 texels, on 8 rows. */
    gpu_idle();
    gp0(0xA0000000u);
    gp0(vx(768, 256));
    gp0(vx(4, 8));
    for (u32 r = 0; r < 8; r++)
        for (u32 k = 0; k < 4; k += 2) {
            const u32 a = (15 - 4 * k) | (14 - 4 * k) << 4 | (13 - 4 * k) << 8 | (12 - 4 * k) << 12;
            const u32 b = (11 - 4 * k) | (10 - 4 * k) << 4 | (9 - 4 * k) << 8 | (8 - 4 * k) << 12;
            gp0(a | b << 16);
        }
    /* The CLUT: 16 colours. */
    upload_pattern(256, 500, 16, 1, 7);

    /* A: flips. */
    for (u32 f = 0; f < 4; f++) {
        e1(PAGE15 | f << 12);
        rect(0x65000000u, 0, 32 * f, 0, 30, 31, 0, 32, 32);
    }

    /* B: dithering on. */
    e1(PAGE15 | 1u << 9);
    gpu_idle();
    gp0(0x38654321u);
    gp0(vx(0, 32));
    gp0(0x654321u);
    gp0(vx(32, 32));
    gp0(0x654321u);
    gp0(vx(0, 48));
    gp0(0x654321u);
    gp0(vx(32, 48));
    tquad(0x2C000000u, 0x808080u, 32, 32, 32, 16, 0, 0, 32, 16, PAGE15);
    gpu_idle();
    gp0(0x50102030u);
    gp0(vx(64, 34));
    gp0(0xF0E0D0u);
    gp0(vx(127, 34));
    line(0x656565u, 64, 38, 127, 45);
    rect(0x64000000u, 0x808080u, 128, 32, 0, 0, 0, 32, 16);

    /* C: dithering off. */
    e1(PAGE15);
    tquad(0x2D000000u, 0, 0, 64, 32, 32, 0, 0, 16, 16, PAGE15);
    tquad(0x2C000000u, 0x4D9A23u, 32, 64, 32, 32, 0, 16, 32, 48, PAGE15);

    /* D: the CLUT cache. A rectangle over the CLUT's own row, its texels the entries reversed. */
    e1(PAGE4);
    rect(0x65000000u, 0, 256, 500, 0, 0, CLUT_WORD, 16, 1);
    copy_rect(256, 500, 32, 96, 16, 1);
    upload_pattern(256, 500, 16, 1, 13);
    rect(0x65000000u, 0, 0, 96, 0, 0, CLUT_WORD, 16, 1);
    gpu_idle();
    gp0(0x01000000u);
    rect(0x65000000u, 0, 0, 97, 0, 0, CLUT_WORD, 16, 1);

    /* E: lines. */
    e1(PAGE15);
    line(0xFFFFFFu, 2, 114, 5, 237);
    line(0xFFFFFFu, 10, 237, 8, 114);
    line(0xFFFFFFu, 12, 120, 125, 126);
    line(0xFFFFFFu, 125, 130, 12, 137);
    for (u32 i = 0; i < 24; i++) line(0xFFFFFFu, 64, 176, 64 + kSpokes[i][0], 176 + kSpokes[i][1]);
}

int main(void) {
    display_setup();
    draw();
    read_rect(0, 0, 128, 32);
    read_rect(0, 32, 160, 16);
    read_rect(0, 64, 64, 32);
    read_rect(0, 96, 48, 2);
    read_rect(0, 112, 128, 128);
    scene_done_redraw(draw);
    return 0;
}
