/* When the GPU's CLUT cache loads. Each case draws through a CLUT of its own (256 entries of
 * pattern_pixel(i, seed) on row CLUT_ROW + 2 * case), changes VRAM or the cache's state, and draws
 * through the CLUT again on a result row (row case, 256 pixels; case 10's quad takes rows 10 and 11),
 * read back with GP0 C0h and shown in the displayed picture. The first primitive draws on a row
 * that is not read. The texture page at 512,256 holds the indices 0..255 on its
 * row 0 and 255..0 on its row 1; read at 4 bits it gives the nibbles of the same words.
 *  0  an 8-bit rectangle over its own CLUT, from texture row 1 (drawn on the CLUT's row)
 *  1  a fill over the CLUT                       (the cached entries)
 *  2  an upload over the CLUT                    (the cached entries)
 *  3  a line over the CLUT, then GP0(01h)        (the line's colour)
 *  4  an upload over the CLUT, then GP1(01h)     (the new entries)
 *  5  an upload, then a primitive through another CLUT   (the new entries)
 *  6  4-bit then 8-bit, an upload between        (the new entries)
 *  7  8-bit then 4-bit, an upload between        (the cached entries)
 *  8  4-bit, an upload, 8-bit and another page set by GP0(E1h) without drawing, 4-bit (cached)
 *  9  an 8-bit CLUT from x 960 wrapping to x 0, an upload over its wrapped part (cached)
 * 10  a 4-bit quad of 16 x 2 pixels, an upload, the quad again (cached)
 * A redraw clears case 10's rows and draws its quad again: a save state taken and loaded in
 * between must keep the cached entries. */
#include "render_scene.h"

#define CLUT_ROW 300u
#define PAGE_X 512u
#define PAGE_Y 256u
#define DEPTH4 (0u << 7)
#define DEPTH8 (1u << 7)
#define PAGE(depth) ((PAGE_X / 64u) | 1u << 4 | (depth))
#define CASES 11u
#define SCRATCH 20u /* where the primitives that load the cache draw */

static void gp0(u32 w) { IO32(GP0) = w; }

static void e1(u32 bits) {
    gpu_idle();
    gp0(0xE1000000u | bits);
}

static u32 clut_word(u32 x, u32 y) { return (y << 6) | (x >> 4); }

/* A raw 256 x 1 textured rectangle at x 0 of row y, from texture row v, through the CLUT at cx, cy. */
static void rect(u32 y, u32 v, u32 cx, u32 cy) {
    gpu_idle();
    gp0(0x65000000u);
    gp0(y << 16);
    gp0(clut_word(cx, cy) << 16 | v << 8);
    gp0(1u << 16 | 256u);
}

/* A raw 4-bit quad of 16 x 2 pixels at x 0 of row y over texels 0..16, 0..2. */
static void quad(u32 y, u32 cy) {
    gpu_idle();
    gp0(0x2D000000u);
    gp0(y << 16);
    gp0(clut_word(0, cy) << 16);
    gp0(y << 16 | 16u);
    gp0(PAGE(DEPTH4) << 16 | 16u);
    gp0((y + 2u) << 16);
    gp0(2u << 8);
    gp0((y + 2u) << 16 | 16u);
    gp0(2u << 8 | 16u);
}

static void clut(u32 k, u32 seed) { upload_pattern(0, CLUT_ROW + 2u * k, 256, 1, seed); }

static void clear_cache(void) {
    gpu_idle();
    gp0(0x01000000u);
}

static void draw(void) {
    gpu_idle();
    gp0(0xE3000000u);
    gp0(0xE4000000u | 511u << 10 | 1023u);
    gp0(0xE5000000u);
    fill(0, 0, 0, 320, 240);
    fill(0, 0, CLUT_ROW, 1024, 2u * CASES + 2u);
    /* The texture page: indices up on row 0, down on row 1. */
    gpu_idle();
    gp0(0xA0000000u);
    gp0(PAGE_Y << 16 | PAGE_X);
    gp0(2u << 16 | 128u);
    for (u32 k = 0; k < 128; k += 2) gp0((2u * k) | (2u * k + 1u) << 8 | (2u * k + 2u) << 16 | (2u * k + 3u) << 24);
    for (u32 k = 0; k < 128; k += 2)
        gp0((255u - 2u * k) | (254u - 2u * k) << 8 | (253u - 2u * k) << 16 | (252u - 2u * k) << 24);
    e1(PAGE(DEPTH8));
    clear_cache();

    /* 0: over its own CLUT, the reversed entries as they were when loaded. */
    clut(0, 1);
    rect(CLUT_ROW, 1, 0, CLUT_ROW);
    copy_rect(0, CLUT_ROW, 0, 0, 256, 1);

    /* 1: a fill. */
    clut(1, 2);
    rect(SCRATCH, 0, 0, CLUT_ROW + 2u);
    fill(0xFFFFFFu, 0, CLUT_ROW + 2u, 256, 1);
    rect(1, 0, 0, CLUT_ROW + 2u);

    /* 2: an upload. */
    clut(2, 3);
    rect(SCRATCH, 0, 0, CLUT_ROW + 4u);
    clut(2, 4);
    rect(2, 0, 0, CLUT_ROW + 4u);

    /* 3: a line, then GP0(01h). */
    clut(3, 5);
    rect(SCRATCH, 0, 0, CLUT_ROW + 6u);
    gpu_idle();
    gp0(0x40FFFFFFu);
    gp0((CLUT_ROW + 6u) << 16);
    gp0((CLUT_ROW + 6u) << 16 | 255u);
    clear_cache();
    rect(3, 0, 0, CLUT_ROW + 6u);

    /* 4: an upload, then GP1(01h). */
    clut(4, 6);
    rect(SCRATCH, 0, 0, CLUT_ROW + 8u);
    clut(4, 7);
    gpu_idle();
    IO32(GP1) = 0x01000000u;
    rect(4, 0, 0, CLUT_ROW + 8u);

    /* 5: another CLUT in between (case 6's, still empty). */
    clut(5, 8);
    rect(SCRATCH, 0, 0, CLUT_ROW + 10u);
    clut(5, 9);
    rect(SCRATCH, 0, 0, CLUT_ROW + 12u);
    rect(5, 0, 0, CLUT_ROW + 10u);

    /* 6: 4-bit, then 8-bit. */
    clut(6, 10);
    e1(PAGE(DEPTH4));
    rect(SCRATCH, 0, 0, CLUT_ROW + 12u);
    clut(6, 11);
    e1(PAGE(DEPTH8));
    rect(6, 0, 0, CLUT_ROW + 12u);

    /* 7: 8-bit, then 4-bit. */
    clut(7, 12);
    rect(SCRATCH, 0, 0, CLUT_ROW + 14u);
    clut(7, 13);
    e1(PAGE(DEPTH4));
    rect(7, 0, 0, CLUT_ROW + 14u);

    /* 8: the page and depth set again without a primitive between. */
    clut(8, 14);
    rect(SCRATCH, 0, 0, CLUT_ROW + 16u);
    clut(8, 15);
    e1(PAGE(DEPTH8));
    e1((PAGE_X / 64u + 1u) | DEPTH4);
    e1(PAGE(DEPTH4));
    rect(8, 0, 0, CLUT_ROW + 16u);

    /* 9: wrapping at x 1024: 64 entries at 960.., 192 at 0.. */
    e1(PAGE(DEPTH8));
    upload_pattern(960, CLUT_ROW + 18u, 64, 1, 16);
    upload_pattern(0, CLUT_ROW + 18u, 192, 1, 17);
    rect(SCRATCH, 0, 960, CLUT_ROW + 18u);
    upload_pattern(0, CLUT_ROW + 18u, 192, 1, 18);
    rect(9, 0, 960, CLUT_ROW + 18u);

    /* 10: a quad. */
    clut(10, 19);
    quad(SCRATCH, CLUT_ROW + 20u);
    clut(10, 20);
    quad(10, CLUT_ROW + 20u);
}

static void redraw(void) {
    fill(0, 0, 10, 256, 2);
    quad(10, CLUT_ROW + 20u);
}

int main(void) {
    display_setup();
    draw();
    read_rect(0, 0, 256, CASES + 1u);
    scene_done_redraw(redraw);
    return 0;
}
