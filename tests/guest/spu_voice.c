/* Voice 1 plays one looping ADPCM block; its output is read back from capture area 0x800. */
#include "spu_guest.h"

static u32 buf[256];

int main(void) {
    SPU_CTRL = 0x8000;
    SPU_XFER_CTRL = 0x0004;
    spu_upload(0x1000, kToneBlock, 16);
    SPU_MAIN_L = 0x3FFF;
    SPU_MAIN_R = 0x3FFF;
    SPU_VOICE(1, 0x0) = 0x3FFF;
    SPU_VOICE(1, 0x2) = 0x3FFF;
    SPU_VOICE(1, 0x6) = 0x1000 / 8;
    SPU_VOICE(1, 0x8) = 0x00FF;
    SPU_VOICE(1, 0xA) = 0x1FC0;
    SPU_CTRL = 0xC000;
    SPU_VOICE(1, 0x4) = 0x1000;
    SPU_KON_LO = 0x0002;

    /* Let about a hundred samples (76,800 cycles) pass. */
    for (volatile u32 i = 0; i < 4000; ++i) {
    }

    spu_dma(0x800, buf, 256, 0, 0xC000);
    const s16* cap = (const s16*)buf;
    u32 first = 512;
    for (u32 i = 0; i < 512 && first == 512; ++i)
        if (cap[i] != 0 && cap[(i + 511) & 511] == 0) first = i;
    mb_put(first);
    for (u32 k = 0; k < 10; ++k) mb_put((u32)(s32)cap[(first + k) & 511]);
    mb_put((SPU_ENDX_LO >> 1) & 1);
    mb_put(SPU_VOICE(1, 0xE));
    return 0;
}
