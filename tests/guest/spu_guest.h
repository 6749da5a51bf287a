/* SPU registers and DMA channel 4 for the SPU test programs. */
#ifndef SPU_GUEST_H
#define SPU_GUEST_H

#include "guest.h"

#define SPU_VOICE(v, off) IO16(0x1F801C00u + 16u * (v) + (off))
#define SPU_MAIN_L IO16(0x1F801D80u)
#define SPU_MAIN_R IO16(0x1F801D82u)
#define SPU_KON_LO IO16(0x1F801D88u)
#define SPU_KOFF_LO IO16(0x1F801D8Cu)
#define SPU_ENDX_LO IO16(0x1F801D9Cu)
#define SPU_IRQ_ADDR IO16(0x1F801DA4u)
#define SPU_XFER_ADDR IO16(0x1F801DA6u)
#define SPU_XFER_DATA IO16(0x1F801DA8u)
#define SPU_CTRL IO16(0x1F801DAAu)
#define SPU_XFER_CTRL IO16(0x1F801DACu)
#define SPU_STAT IO16(0x1F801DAEu)

#define DMA4_MADR IO32(0x1F8010C0u)
#define DMA4_BCR IO32(0x1F8010C4u)
#define DMA4_CHCR IO32(0x1F8010C8u)
#define DPCR IO32(0x1F8010F0u)

/* Moves words between main RAM and sound RAM at the transfer address (to_spu: 1 write, 0 read).
   The transfer mode bits are set first, as a game would. */
static inline void spu_dma(u32 spu_addr, u32* ram, u32 words, int to_spu, u16 ctrl_base) {
    u32 blocks = words / 16 ? words / 16 : 1;
    u32 size = words < 16 ? words : 16;
    SPU_CTRL = (u16)(ctrl_base | (to_spu ? 0x20 : 0x30));
    SPU_XFER_CTRL = 0x0004;
    SPU_XFER_ADDR = (u16)(spu_addr / 8);
    DPCR |= 0x00080000u;
    DMA4_MADR = (u32)ram & 0x00FFFFFFu;
    DMA4_BCR = (blocks << 16) | size;
    DMA4_CHCR = to_spu ? 0x01000201u : 0x01000200u;
    while (DMA4_CHCR & 0x01000000u) {
    }
    SPU_CTRL = ctrl_base;
}

static inline void spu_upload(u32 spu_addr, const u8* bytes, u32 n) {
    SPU_XFER_ADDR = (u16)(spu_addr / 8);
    for (u32 i = 0; i + 1 < n; i += 2) SPU_XFER_DATA = (u16)(bytes[i] | (bytes[i + 1] << 8));
}

static const u8 kToneBlock[16] = {0x14, 0x07, 0x21, 0x43, 0x65, 0x07, 0xF9, 0xDB,
                                  0xBD, 0x9F, 0x70, 0x56, 0x34, 0x12, 0x00, 0x88};

#endif
