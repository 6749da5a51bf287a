/* The bit-exact raster of the reference timing profile as a program sees it through GPUREAD.
 * Results: 0 the red level at (0,0) and 1 at (2,1) of a dithered Gouraud triangle of constant
 * colour 101; 2 the pixels a line from (0,0) to (4,2) covers in the 5x3 box from its start, bit
 * y * 5 + x; 3 the pixels a fill of width 1 covers in its row. */
#include "guest.h"
#include "guest_hold.h"

static void wait_ready(void) {
    while (!(IO32(GP1) & (1u << 26))) {
    }
}

static u16 pixels[16 * 3];

/* Reads a 16-pixel-wide block of `rows` rows at (0, y) into pixels[]. */
static void read_block(u32 y, u32 rows) {
    wait_ready();
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = y << 16;
    IO32(GP0) = (rows << 16) | 16u;
    while (!(IO32(GP1) & (1u << 27))) {
    }
    for (u32 i = 0; i < 8 * rows; ++i) {
        const u32 w = IO32(GP0);
        pixels[2 * i] = (u16)w;
        pixels[2 * i + 1] = (u16)(w >> 16);
    }
}

static void clear(u32 y) {
    wait_ready();
    IO32(GP0) = 0x02000000u;
    IO32(GP0) = y << 16;
    IO32(GP0) = 0x00080040u; /* 64 x 8 */
}

int main(void) {
    IO32(I_MASK) = 0;
    IO32(GP1) = 0x00000000u;
    IO32(GP0) = 0xE1000200u; /* dithering on */
    IO32(GP0) = 0xE3000000u;
    IO32(GP0) = 0xE403FFFFu; /* draw area 0,0..1023,511 */
    IO32(GP0) = 0xE5000000u;
    IO32(GP0) = 0xE6000000u;

    clear(0);
    wait_ready();
    IO32(GP0) = 0x30656565u; /* Gouraud triangle, every vertex 101,101,101 */
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00656565u;
    IO32(GP0) = 0x00000010u;
    IO32(GP0) = 0x00656565u;
    IO32(GP0) = 0x00100000u;
    read_block(0, 2);
    mb_put(pixels[0] & 31);
    mb_put(pixels[16 + 2] & 31);

    clear(16);
    wait_ready();
    IO32(GP0) = 0x40FFFFFFu; /* line (0,16)-(4,18) */
    IO32(GP0) = 0x00100000u;
    IO32(GP0) = 0x00120004u;
    read_block(16, 3);
    u32 covered = 0;
    for (u32 y = 0; y < 3; ++y)
        for (u32 x = 0; x < 5; ++x)
            if (pixels[y * 16 + x]) covered |= 1u << (y * 5 + x);
    mb_put(covered);

    clear(32);
    wait_ready();
    IO32(GP0) = 0x02FFFFFFu; /* fill at (0,32), 1 x 1 */
    IO32(GP0) = 0x00200000u;
    IO32(GP0) = 0x00010001u;
    read_block(32, 1);
    u32 filled = 0;
    for (u32 x = 0; x < 16; ++x)
        if (pixels[x]) ++filled;
    read_block(33, 1);
    for (u32 x = 0; x < 16; ++x)
        if (pixels[x]) ++filled;
    mb_put(filled);
    guest_hold();
    return 0;
}
