/* A 64x64 image (2,048 words) sent to VRAM by block DMA while a 640x480 interlaced display scans
 * out: the GPU writes a pixel a GPU clock, slower than the channel brings them, and its FIFO holds
 * 16 words. A burst long enough fills it and the words that find it full are lost: the image never
 * completes and GPUSTAT bit 26 stays 0. Blocks of 16 words, short chopped windows, VBlank, a
 * 320-wide display and a disabled one lose none. Results per case: bit 26 well after the DMA
 * ended, then the image's last pixel read back after GP1(01h) (the fill's 0x001F when lost). */
#include "guest_hold.h"

#define DPCR 0x1F8010F0u
#define MARKER 0x001Fu

static u32 pixels[2048];

static void ticks8(u32 n) { /* counter 2 at the system clock / 8 */
    IO32(T2_MODE) = 0x200u;
    while ((IO32(T2_COUNT) & 0xFFFFu) < n) {
    }
}

static void gpu_idle(void) {
    while ((IO32(GP1) & (1u << 26)) == 0) {
    }
}

static u32 read_pixel(u32 x, u32 y) {
    gpu_idle();
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = y << 16 | x;
    IO32(GP0) = 0x00010001u;
    while ((IO32(GP1) & (1u << 27)) == 0) {
    }
    return IO32(GP0) & 0xFFFFu;
}

enum { ACTIVE, VBLANK };

static void upload(u32 display, u32 when, u32 bcr, u32 chcr) {
    IO32(GP1) = 0x01000000u;
    IO32(GP1) = display;
    gpu_idle();
    IO32(GP0) = 0x020000F8u; /* the marker red over the image's place */
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00400040u;
    gpu_idle();
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00400040u;
    IO32(D2_MADR) = (u32)pixels & 0xFFFFFFu;
    IO32(D2_BCR) = bcr;
    /* Just after the VBlank edge, or some 60 lines into the picture. */
    IO32(I_STAT) = ~1u;
    while ((IO32(I_STAT) & 1u) == 0) {
    }
    if (when == ACTIVE) ticks8(16000);
    IO32(D2_CHCR) = chcr;
    while (IO32(D2_CHCR) & 0x01000000u) {
    }
    ticks8(500);
    mb_put((IO32(GP1) >> 26) & 1u);
    IO32(GP1) = 0x01000000u;
    mb_put(read_pixel(63, 63));
}

#define WIDE 0x08000027u   /* 640x480, interlaced, 15 bits */
#define NARROW 0x08000001u /* 320x240 */
#define MODE0 0x01000001u
#define MODE1 0x01000201u
#define CHOP(dma, cpu) (0x01000101u | (u32)(dma) << 16 | (u32)(cpu) << 20)

int main(void) {
    IO32(I_MASK) = 0;
    for (u32 i = 0; i < 2048; ++i) pixels[i] = (2 * i) | (2 * i + 1) << 16;
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(GP1) = 0x00000000u;
    IO32(GP0) = 0xE3000000u;
    IO32(GP0) = 0xE4000000u | 511u << 10 | 1023u;
    IO32(GP1) = 0x03000000u; /* display on */
    IO32(GP1) = 0x04000002u; /* DMA to GP0 */

    upload(WIDE, ACTIVE, 2048, MODE0);
    upload(WIDE, ACTIVE, 128u << 16 | 16, MODE1);
    upload(WIDE, ACTIVE, 16u << 16 | 128, MODE1);
    upload(WIDE, ACTIVE, 2048, CHOP(4, 4));
    upload(WIDE, ACTIVE, 2048, CHOP(7, 7));
    upload(WIDE, VBLANK, 2048, MODE0);
    upload(NARROW, ACTIVE, 2048, MODE0);
    IO32(GP1) = 0x03000001u; /* display off */
    upload(WIDE, ACTIVE, 2048, MODE0);
    guest_hold();
    return 0;
}
