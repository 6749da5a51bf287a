/* The bundled sample: greets through the kernel's printf, then shows a square that slides
 * across four colour bars until the player closes the window. Built with SHOW_VBLANKS=n it stops
 * after n VBlanks and reports its result (the tests' copy). */
#include "display.h"


static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static void draw(u32 frame) {
    static const u32 bars[4] = {0x0000C0u, 0x00C000u, 0xC00000u, 0xC0C0C0u};
    for (u32 i = 0; i < 4; i++) fill(bars[i], i * 80, 0, 80, 240);
    u32 x = (frame * 2) % (320 - 32);
    fill(0x00FFFFu, x, 104, 32, 32);
}

static void show(void) {
    display_setup();
    draw(0);
    display_on();
#ifdef SHOW_VBLANKS
    for (u32 frame = 1; frame <= SHOW_VBLANKS; frame++) {
#else
    for (u32 frame = 1;; frame++) {
#endif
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
