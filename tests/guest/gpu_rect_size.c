/* GP0(60h) takes 10 bits of a rectangle's width and 9 of its height: each case clears a corner of
 * VRAM, draws a flat rectangle there with the given size word and reads pixels (0,0), (1,0) and
 * (0,1) back through GPUREAD. Each result holds which of them were drawn (bit 0, 1, 2). */
#include "guest.h"

static const u32 kSizes[] = {
    0x00020002u, /* 2x2 */
    0x00020400u, /* width 1024 */
    0x00020401u, /* width 1025 */
    0x02000002u, /* height 512 */
    0x02010002u, /* height 513 */
};

int main(void) {
    IO32(I_MASK) = 0;
    IO32(GP1) = 0x00000000u;
    IO32(GP0) = 0xE3000000u;
    IO32(GP0) = 0xE4000000u | 511u << 10 | 1023u;
    IO32(GP0) = 0xE5000000u;
    for (u32 k = 0; k < sizeof(kSizes) / sizeof(kSizes[0]); ++k) {
        IO32(GP0) = 0x02000000u; /* 16x4 black at 0,0 */
        IO32(GP0) = 0x00000000u;
        IO32(GP0) = 0x00040010u;
        IO32(GP0) = 0x600000F8u;
        IO32(GP0) = 0x00000000u;
        IO32(GP0) = kSizes[k];
        IO32(GP0) = 0xC0000000u;
        IO32(GP0) = 0x00000000u;
        IO32(GP0) = 0x00020002u;
        while (!(IO32(GP1) & (1u << 27))) {
        }
        const u32 row0 = IO32(GP0);
        const u32 row1 = IO32(GP0);
        mb_put((row0 & 0xFFFFu ? 1u : 0u) | (row0 >> 16 ? 2u : 0u) | (row1 & 0xFFFFu ? 4u : 0u));
    }
    return 0;
}
