/* The bundled sample: greets through the kernel's printf, then shows a square that slides
 * across four colour bars for three seconds (180 VBlanks) and reports its result. */
#include "guest.h"

#ifndef SHOW_VBLANKS
#define SHOW_VBLANKS 180
#endif

static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static void fill(u32 bgr, u32 x, u32 y, u32 w, u32 h) {
    IO32(GP0) = 0x02000000u | bgr;
    IO32(GP0) = (y << 16) | x;
    IO32(GP0) = (h << 16) | w;
}

static void draw(u32 frame) {
    static const u32 bars[4] = {0x0000C0u, 0x00C000u, 0xC00000u, 0xC0C0C0u};
    for (u32 i = 0; i < 4; i++) fill(bars[i], i * 80, 0, 80, 240);
    u32 x = (frame * 2) % (320 - 32);
    fill(0x00FFFFu, x, 104, 32, 32);
}

static void show(void) {
    IO32(GP1) = 0x00000000u; /* reset */
    IO32(GP1) = 0x08000001u; /* 320x240, NTSC, 15-bit */
    IO32(GP1) = 0x05000000u; /* display starts at VRAM 0,0 */
    IO32(GP1) = 0x06C60260u; /* horizontal range 608..3168 */
    IO32(GP1) = 0x07040010u; /* vertical range 16..256 */
    IO32(GP0) = 0xE3000000u; /* drawing area 0,0 .. 319,239 */
    IO32(GP0) = 0xE403BD3Fu;
    IO32(GP0) = 0xE5000000u;
    draw(0);
    IO32(GP1) = 0x03000000u; /* display on */
    for (u32 frame = 1; frame <= SHOW_VBLANKS; frame++) {
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
        draw(frame);
    }
}

int main(void) {
    bios_a0(0x3F, (int)"Hello from Kestrivel\n"); /* printf */
    show();
    mb_put(fib(10));
    return 0;
}
