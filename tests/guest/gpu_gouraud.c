/* Gouraud shading as the console does it: colours are interpolated at 8 bits per channel and only
 * then reduced to 5. Results: 0 pixels of one row of a 32-wide shaded quad whose red falls from
 * 15 at the left to 0 at the right that keep red level 1 (about 15), 1 the red level of that
 * row's last pixel, 2 pixels of a 17-pixel shaded line from red 15 to 0 that keep level 1 (about
 * 8), 3 the line's last pixel's red level, 4 and 5 the same for a shaded polyline of one segment. */
#include "guest.h"
#include "guest_hold.h"

static void wait_ready(void) {
    while (!(IO32(GP1) & (1u << 26))) {
    }
}

static u16 row[32];

/* Reads 32 pixels of VRAM row y from x 0 into row[]. */
static void read_row(u32 y) {
    wait_ready();
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = y << 16;
    IO32(GP0) = 0x00010020u;
    while (!(IO32(GP1) & (1u << 27))) {
    }
    for (u32 i = 0; i < 16; ++i) {
        const u32 w = IO32(GP0);
        row[2 * i] = (u16)w;
        row[2 * i + 1] = (u16)(w >> 16);
    }
}

static u32 count_level(u32 n, u32 level) {
    u32 c = 0;
    for (u32 i = 0; i < n; ++i)
        if ((row[i] & 31) == level) ++c;
    return c;
}

int main(void) {
    IO32(I_MASK) = 0;
    IO32(GP1) = 0x00000000u;
    IO32(GP0) = 0xE1000000u; /* no dithering */
    IO32(GP0) = 0xE3000000u;
    IO32(GP0) = 0xE403FFFFu; /* draw area 0,0..1023,511 */
    IO32(GP0) = 0xE5000000u;
    IO32(GP0) = 0xE6000000u;
    wait_ready();
    IO32(GP0) = 0x02000000u; /* clear 0,0 64x32 */
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00200040u;

    wait_ready();
    IO32(GP0) = 0x3800000Fu; /* shaded quad */
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00000020u;
    IO32(GP0) = 0x0000000Fu;
    IO32(GP0) = 0x00080000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00080020u;
    read_row(4);
    mb_put(count_level(32, 1));
    mb_put(row[31] & 31);

    wait_ready();
    IO32(GP0) = 0x5000000Fu; /* shaded line */
    IO32(GP0) = 0x00140000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00140010u;
    read_row(20);
    mb_put(count_level(17, 1));
    mb_put(row[16] & 31);

    wait_ready();
    IO32(GP0) = 0x5800000Fu; /* shaded polyline */
    IO32(GP0) = 0x00180000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00180010u;
    IO32(GP0) = 0x55555555u;
    read_row(24);
    mb_put(count_level(17, 1));
    mb_put(row[16] & 31);
    guest_hold();
    return 0;
}
