/* Sound-RAM transfers: data port in, DMA out; the end-of-RAM rules of both paths. */
#include "spu_guest.h"

static u32 buf[256];

static u16 pattern(u32 i) { return (u16)(i * 0x9E37u + 0x1234u); }

int main(void) {
    SPU_CTRL = 0x8000;
    SPU_XFER_CTRL = 0x0004;

    /* 1 KiB through the data port at 0x1000, read back by DMA. */
    SPU_XFER_ADDR = 0x1000 / 8;
    for (u32 i = 0; i < 512; ++i) SPU_XFER_DATA = pattern(i);
    spu_dma(0x1000, buf, 256, 0, 0x8000);
    u32 mismatches = 0;
    for (u32 i = 0; i < 256; ++i)
        if (buf[i] != ((u32)pattern(2 * i) | ((u32)pattern(2 * i + 1) << 16))) mismatches++;
    mb_put(mismatches);

    /* A data-port write at 0x7FFFE stores both bytes and wraps to 0. */
    SPU_XFER_ADDR = 0xFFFF; /* 0x7FFF8 */
    SPU_XFER_DATA = 0x0201;
    SPU_XFER_DATA = 0x0403;
    SPU_XFER_DATA = 0x0605;
    SPU_XFER_DATA = 0xBEEF;
    SPU_XFER_DATA = 0x1234; /* lands at 0 */
    spu_dma(0x7FFF8, buf, 2, 0, 0x8000);
    mb_put(buf[1]); /* 0xBEEF0605 */
    spu_dma(0, buf, 1, 0, 0x8000);
    mb_put(buf[0] & 0xFFFF); /* 0x1234 */

    /* A DMA word at 0x7FFFE is dropped and the address becomes 0x00002. */
    SPU_XFER_ADDR = 0xFFFF;
    SPU_XFER_DATA = 0x0201;
    SPU_XFER_DATA = 0x0403;
    SPU_XFER_DATA = 0x0605;
    buf[0] = 0xAABBCCDDu;
    buf[1] = 0x11223344u;
    /* Continue from 0x7FFFE: the transfer address is already there, so feed DMA directly. */
    SPU_CTRL = 0x8020;
    DPCR |= 0x00080000u;
    DMA4_MADR = (u32)buf & 0x00FFFFFFu;
    DMA4_BCR = (1u << 16) | 2u;
    DMA4_CHCR = 0x01000201u;
    while (DMA4_CHCR & 0x01000000u) {
    }
    SPU_CTRL = 0x8000;
    spu_dma(0x7FFF8, buf, 2, 0, 0x8000);
    mb_put(buf[1]); /* still 0xBEEF0605 */
    spu_dma(0, buf, 2, 0, 0x8000);
    mb_put(buf[0]);          /* 0x33441234 */
    mb_put(buf[1] & 0xFFFF); /* 0x1122 */
    return 0;
}
