/* A 320x240 NTSC picture at VRAM 0,0 for programs that draw with GP0 fills. */
#ifndef KESTRIVEL_DISPLAY_H
#define KESTRIVEL_DISPLAY_H

#include "guest.h"

/* A rectangle in one colour; bgr holds red in its low byte. */
static inline void fill(u32 bgr, u32 x, u32 y, u32 w, u32 h) {
    IO32(GP0) = 0x02000000u | bgr;
    IO32(GP0) = (y << 16) | x;
    IO32(GP0) = (h << 16) | w;
}

/* Resets the GPU into a 320x240 15-bit display of VRAM 0,0 with drawing over the same area; the
   display stays off until display_on. */
static inline void display_setup(void) {
    IO32(GP1) = 0x00000000u; /* reset */
    IO32(GP1) = 0x08000001u; /* 320x240, NTSC, 15-bit */
    IO32(GP1) = 0x05000000u; /* display starts at VRAM 0,0 */
    IO32(GP1) = 0x06C60260u; /* horizontal range 608..3168 */
    IO32(GP1) = 0x07040010u; /* vertical range 16..256 */
    IO32(GP0) = 0xE3000000u; /* drawing area 0,0 .. 319,239 */
    IO32(GP0) = 0xE403BD3Fu;
    IO32(GP0) = 0xE5000000u;
}

static inline void display_on(void) { IO32(GP1) = 0x03000000u; }

#endif
