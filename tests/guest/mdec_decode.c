/* Drives the MDEC the way a movie player does: tables and macroblocks in through DMA channel 0,
 * pixels out through DMA channel 1, status words read by the CPU. */
#include "mdec_guest.h"

/* Words of out_buf[0..n) that differ from value. */
static u32 mismatches(u32 n, u32 value) {
    u32 bad = 0;
    for (u32 i = 0; i < n; ++i)
        if (out_buf[i] != value) ++bad;
    return bad;
}

int main(void) {
    IO32(MDEC_CTRL) = 0x80000000u;
    mb_put(IO32(MDEC_CTRL)); /* 0x80040000 */
    IO32(MDEC_CTRL) = 0xC0000000u;
    mb_put(IO32(MDEC_CTRL)); /* 0x90040000 */
    IO32(MDEC_CTRL) = 0x60000000u;
    IO32(DPCR) |= 0x88u;

    load_tables();

    decode(0x30000006u, 192); /* 24-bit: AE 92 87 per pixel */
    const u8* bytes = (const u8*)out_buf;
    u32 bad = 0;
    for (int px = 0; px < 256; ++px)
        if (bytes[3 * px] != 0xAE || bytes[3 * px + 1] != 0x92 || bytes[3 * px + 2] != 0x87) ++bad;
    mb_put(out_buf[0]);
    mb_put(bad);

    decode(0x38000006u, 128); /* 15-bit */
    mb_put(out_buf[0]);
    mb_put(mismatches(128, 0x46564656u));
    decode(0x3A000006u, 128); /* 15-bit with bit 15 */
    mb_put(mismatches(128, 0xC656C656u));
    decode(0x34000006u, 192); /* signed 24-bit */
    mb_put(out_buf[0] & 0xFFFFFFu);

    u32 mono[2] = {0x28000001u, 0xFE0000C8u};
    send(mono, 2);
    dma_run(1, out_buf, 16, 0);
    mb_put(mismatches(16, 0xB2B2B2B2u));
    mono[0] = 0x20000001u;
    send(mono, 2);
    dma_run(1, out_buf, 8, 0);
    mb_put(mismatches(8, 0xBBBBBBBBu));
    mb_put(IO32(MDEC_CTRL) >> 31); /* output drained */
    return 0;
}
