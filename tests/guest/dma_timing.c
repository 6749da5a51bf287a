/* GPU DMA of 2,048 words from RAM to VRAM, timed with root counter 2 from the CHCR write until
 * its busy bit clears. Results: 0 sync mode 0; 1-5 sync mode 1 with blocks of 1, 4, 16, 64, 128
 * words; 6-8 sync mode 0 chopped with windows of 1 word / 1 clock, 16/16 and 128/128. */
#include "cycle_meter.h"
#include "guest_hold.h"

#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u
#define DPCR 0x1F8010F0u

static u32 pixels[2048];

static u32 transfer(u32 bcr, u32 chcr) {
    while ((IO32(GP1) & (1u << 26)) == 0) {
    }
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00400040u; /* 64x64 pixels: 2,048 words */
    IO32(D2_MADR) = (u32)pixels;
    IO32(D2_BCR) = bcr;
    meter_start();
    IO32(D2_CHCR) = chcr;
    while (IO32(D2_CHCR) & 0x01000000u) (void)meter_read();
    return meter_read();
}

int main(void) {
    IO32(I_MASK) = 0;
    for (u32 i = 0; i < 2048; ++i) pixels[i] = i * 0x00010001u;
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(GP1) = 0x00000000u;
    IO32(GP1) = 0x04000002u; /* DMA to GP0 */
    mb_put(transfer(2048, 0x01000001u));
    static const u32 blocks[5] = {1, 4, 16, 64, 128};
    for (int i = 0; i < 5; ++i) mb_put(transfer(((2048 / blocks[i]) << 16) | blocks[i], 0x01000201u));
    mb_put(transfer(2048, 0x01000101u));
    mb_put(transfer(2048, 0x01440101u));
    mb_put(transfer(2048, 0x01770101u));
    guest_hold();
    return 0;
}
