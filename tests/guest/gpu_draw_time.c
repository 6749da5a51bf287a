/* How long the GPU draws, as a program sees it in GPUSTAT's ready bits and root counter 1.
 * Results: 0 GPUSTAT bits 26 and 28 right after a 128x128 fill written to GP0 (bit 26 -> 1,
 * bit 28 -> 2), 1 cycles until bit 26 set again, 2 the bits right after the same fill sent by
 * DMA, 3-12 HBlanks that 400 full-screen operations take: fill, flat rectangle, semi-transparent
 * rectangle, textured rectangle, flat quad, semi-transparent quad, quad textured from a 15-bit
 * page, semi-transparent textured rectangle, flat quad half left of the drawing area, VRAM to
 * VRAM copy; 13 HBlanks that 40 full-screen VRAM to CPU DMA reads take; 14-15 HBlanks that 400
 * semi-transparent quads textured from a 15-bit page and 400 flat quads a quarter left of the
 * drawing area take; 16 HBlanks that 40 full-screen CPU to VRAM DMA uploads in blocks of 16 take. */
#include "cycle_meter.h"
#include "guest_hold.h"

#define DPCR 0x1F8010F0u

static u32 busy_bits(void) {
    u32 s = IO32(GP1);
    return (s & (1u << 26) ? 0 : 1) | (s & (1u << 28) ? 0 : 2);
}

static void wait_ready(void) {
    while (!(IO32(GP1) & (1u << 26))) {
    }
}

static void wait_idle(void) {
    while ((IO32(GP1) & ((1u << 26) | (1u << 28))) != ((1u << 26) | (1u << 28))) {
    }
}

static u32 op_words[12][9] = {
    {0x02000080u, 0x00000000u, 0x00F00140u},                           /* fill */
    {0x60008040u, 0x00000000u, 0x00F00140u},                           /* flat rectangle */
    {0x62008040u, 0x00000000u, 0x00F00140u},                           /* semi-transparent */
    {0x64808080u, 0x00000000u, 0x00000000u, 0x00F00140u},              /* textured */
    {0x28008040u, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u}, /* flat quad */
    {0x2A008040u, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u}, /* semi quad */
    /* textured quad on its own 15-bit page */
    {0x2D808080u, 0x00000000u, 0x00000000u, 0x00000140u, 0x010000FFu, 0x00F00000u, 0x0000EF00u, 0x00F00140u,
     0x0000EFFFu},
    {0x66808080u, 0x00000000u, 0x00000000u, 0x00F00140u},              /* textured, semi-transparent */
    {0x28008040u, 0x0000FF60u, 0x000000A0u, 0x00F0FF60u, 0x00F000A0u}, /* quad from x -160 */
    {0x80000000u, 0x00000000u, 0x00000140u, 0x00F00140u},              /* copy to 320,0 */
    {0x2F808080u, 0x00000000u, 0x00000000u, 0x00000140u, 0x010000FFu, 0x00F00000u, 0x0000EF00u, 0x00F00140u,
     0x0000EFFFu},                                                     /* the textured quad, semi-transparent */
    {0x28008040u, 0x0000FFB0u, 0x000000F0u, 0x00F0FFB0u, 0x00F000F0u}, /* quad from x -80 */
};
static const u32 op_len[12] = {3, 3, 3, 4, 5, 5, 9, 4, 5, 4, 9, 5};

static void time_ops(int first, int last) {
    for (int k = first; k <= last; ++k) {
        wait_idle();
        IO32(T1_COUNT) = 0;
        for (int n = 0; n < 400; ++n) {
            wait_ready();
            for (u32 w = 0; w < op_len[k]; ++w) IO32(GP0) = op_words[k][w];
        }
        wait_idle();
        mb_put(IO32(T1_COUNT) & 0xFFFFu);
    }
}

#define READ_BUFFER 0x80100000u

static u32 dma_fill[3] = {0x02FF0000u, 0x00000000u, 0x00800080u};

int main(void) {
    IO32(I_MASK) = 0;
    IO32(GP1) = 0x00000000u;
    IO32(GP1) = 0x08000001u; /* 320x240 */
    IO32(GP0) = 0xE1000100u; /* 15-bit texture page at 0,0 */
    IO32(GP0) = 0xE3000000u;
    IO32(GP0) = 0xE403BD3Fu; /* draw area 0,0..319,239 */
    IO32(GP0) = 0xE5000000u;
    wait_idle();

    IO32(GP0) = 0x02FF0000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00800080u;
    mb_put(busy_bits());
    meter_start();
    while (!(IO32(GP1) & (1u << 26))) (void)meter_read();
    mb_put(meter_read());

    wait_idle();
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(GP1) = 0x04000001u; /* DMA to GP0 */
    IO32(D2_MADR) = (u32)dma_fill;
    IO32(D2_BCR) = 0x00010003u;
    IO32(D2_CHCR) = 0x01000201u;
    while (IO32(D2_CHCR) & 0x01000000u) {
    }
    mb_put(busy_bits());
    wait_idle();
    IO32(GP1) = 0x04000000u;

    IO32(T1_MODE) = 0x0100; /* HBlank source */
    time_ops(0, 9);

    wait_idle();
    IO32(T1_COUNT) = 0;
    for (int n = 0; n < 40; ++n) {
        wait_ready();
        IO32(GP0) = 0xC0000000u;
        IO32(GP0) = 0x00000000u;
        IO32(GP0) = 0x00F00140u;
        IO32(GP1) = 0x04000003u; /* GPUREAD to RAM */
        while (!(IO32(GP1) & (1u << 27))) {
        }
        IO32(D2_MADR) = READ_BUFFER & 0xFFFFFFu;
        IO32(D2_BCR) = 2400u << 16 | 16u;
        IO32(D2_CHCR) = 0x01000200u;
        while (IO32(D2_CHCR) & 0x01000000u) {
        }
    }
    mb_put(IO32(T1_COUNT) & 0xFFFFu);
    IO32(GP1) = 0x04000000u;
    time_ops(10, 11);

    IO32(GP1) = 0x04000002u; /* RAM to GP0 */
    wait_idle();
    IO32(T1_COUNT) = 0;
    for (int n = 0; n < 40; ++n) {
        wait_ready();
        IO32(GP0) = 0xA0000000u;
        IO32(GP0) = 0x00000000u;
        IO32(GP0) = 0x00F00140u;
        IO32(D2_MADR) = READ_BUFFER & 0xFFFFFFu;
        IO32(D2_BCR) = 2400u << 16 | 16u;
        IO32(D2_CHCR) = 0x01000201u;
        while (IO32(D2_CHCR) & 0x01000000u) {
        }
    }
    mb_put(IO32(T1_COUNT) & 0xFFFFu);
    IO32(GP1) = 0x04000000u;
    guest_hold();
    return 0;
}
