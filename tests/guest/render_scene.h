/* Scenes that the software and the OpenGL renderers must draw alike: a 320x240 15-bit display of
 * VRAM 0,0, GPU work through GP0 stores, then GP0 C0h reads into RAM at READBACK. The mailbox gets
 * the number of words read, their FNV-1a hash and SCENE_DONE, and the program then shows the
 * picture and runs forever. A scene that hands its drawing to scene_done_redraw draws it again
 * each time a tool raises REDRAW_ASK, counting the redraws in REDRAW_DONE. */
#ifndef KESTRIVEL_RENDER_SCENE_H
#define KESTRIVEL_RENDER_SCENE_H

#include "display.h"

#define READBACK ((volatile u32 *)0x80100000u)
#define READBACK_MAX_WORDS 0x10000u
#define SCENE_DONE 0x5CE4E0D5u
#define REDRAW_ASK (*(volatile u32 *)0x801F0000u)
#define REDRAW_DONE (*(volatile u32 *)0x801F0004u)

static u32 rb_words;

static inline void gpu_idle(void) {
    while (!(IO32(GP1) & (1u << 26))) {
    }
}

/* A two-colour line (GP0 50h): first colour and point, then second colour and point. */
static inline void shaded_line(u32 c0, u32 a, u32 c1, u32 b) {
    gpu_idle();
    IO32(GP0) = 0x50000000u | c0;
    IO32(GP0) = a;
    IO32(GP0) = c1;
    IO32(GP0) = b;
}

/* Lets n VBlanks pass (I_STAT bit 0 latches them whether or not the interrupt is enabled). */
static inline void wait_vblanks(u32 n) {
    while (n) {
        if (IO32(I_STAT) & 1u) {
            IO32(I_STAT) = ~1u;
            n--;
        }
    }
}

/* A test pattern that runs through all 32 levels of each channel, with the mask bit on some pixels. */
static inline u16 pattern_pixel(u32 i, u32 seed) {
    u32 r = (i * 7u + seed) & 31u, g = (i * 3u + seed * 5u) & 31u, b = (i * 11u + seed * 3u) & 31u;
    u32 mask = ((i + seed) % 13u) == 0u ? 0x8000u : 0u;
    return (u16)(r | (g << 5) | (b << 10) | mask);
}

static inline void upload_pattern(u32 x, u32 y, u32 w, u32 h, u32 seed) {
    gpu_idle();
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = (y << 16) | x;
    IO32(GP0) = (h << 16) | w;
    u32 n = w * h;
    for (u32 i = 0; i < n; i += 2) IO32(GP0) = pattern_pixel(i, seed) | ((u32)pattern_pixel(i + 1, seed) << 16);
}

static inline void copy_rect(u32 sx, u32 sy, u32 dx, u32 dy, u32 w, u32 h) {
    gpu_idle();
    IO32(GP0) = 0x80000000u;
    IO32(GP0) = (sy << 16) | sx;
    IO32(GP0) = (dy << 16) | dx;
    IO32(GP0) = (h << 16) | w;
}

static inline void read_rect(u32 x, u32 y, u32 w, u32 h) {
    gpu_idle();
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = (y << 16) | x;
    IO32(GP0) = (h << 16) | w;
    while (!(IO32(GP1) & (1u << 27))) {
    }
    u32 n = (w * h + 1u) / 2u;
    for (u32 i = 0; i < n; i++) {
        u32 word = IO32(0x1F801810u);
        if (rb_words < READBACK_MAX_WORDS) READBACK[rb_words++] = word;
    }
}

static inline void scene_done_redraw(void (*draw)(void)) {
    REDRAW_ASK = 0;
    REDRAW_DONE = 0;
    u32 hash = 0x811C9DC5u;
    for (u32 i = 0; i < rb_words; i++) hash = (hash ^ READBACK[i]) * 16777619u;
    mb_put(rb_words);
    mb_put(hash);
    display_on();
    mb_put(SCENE_DONE);
    for (;;) {
        if (draw && REDRAW_ASK != REDRAW_DONE) {
            draw();
            gpu_idle();
            REDRAW_DONE = REDRAW_DONE + 1u;
        }
    }
}

static inline void scene_done(void) { scene_done_redraw(0); }

#endif
