/* Drives the MDEC the way a movie player does: command words through the data register, tables
 * and macroblocks in through DMA channel 0, pixels out through DMA channel 1 in FIFO-sized blocks,
 * status words read by the CPU. */
#include "guest_hold.h"
#include "mdec_guest.h"

/* floor(32768 * c(u) * cos((2x+1)u*pi/16)), row u, with c(0) = sqrt(1/2). */
static const s16 kScale[64] = {23170,  23170,  23170,  23170,  23170,  23170,  23170,  23170,  32138,  27245,  18204,
                               6392,   -6393,  -18205, -27246, -32139, 30273,  12539,  -12540, -30274, -30274, -12540,
                               12539,  30273,  27245,  -6393,  -32139, -18205, 18204,  32138,  6392,   -27246, 23170,
                               -23171, -23171, 23170,  23170,  -23171, -23171, 23170,  18204,  -32139, 6392,   27245,
                               -27246, -6393,  32138,  -18205, 12539,  -30274, 30273,  -12540, -12540, 30273,  -30274,
                               12539,  6392,   -18205, 27245,  -32139, 32138,  -27246, 18204,  -6393};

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

    load_tables_blocks();

    decode_blocks(0x30000006u, 192); /* 24-bit: one colour, the first pixel's, everywhere */
    const u8* bytes = (const u8*)out_buf;
    u32 bad = 0;
    for (int px = 0; px < 256; ++px)
        if (bytes[3 * px] != bytes[0] || bytes[3 * px + 1] != bytes[1] || bytes[3 * px + 2] != bytes[2]) ++bad;
    mb_put(out_buf[0]);
    mb_put(bad);

    decode_blocks(0x38000006u, 128); /* 15-bit */
    mb_put(out_buf[0]);
    mb_put(mismatches(128, 0x46564656u));
    decode_blocks(0x3A000006u, 128); /* 15-bit with bit 15 */
    mb_put(mismatches(128, 0xC656C656u));
    decode_blocks(0x34000006u, 192); /* signed 24-bit */
    mb_put(out_buf[0] & 0xFFFFFFu);

    /* Monochrome blocks until the output FIFO holds 32 words: two 8-bit ones, four 4-bit ones. */
    const u32 mono8[3] = {0x28000002u, 0xFE0000C8u, 0xFE0000C8u};
    command(mono8, 3);
    dma_run_blocks(1, out_buf, 32, 0);
    mb_put(mismatches(32, 0xB2B2B2B2u));
    const u32 mono4[5] = {0x20000004u, 0xFE0000C8u, 0xFE0000C8u, 0xFE0000C8u, 0xFE0000C8u};
    command(mono4, 5);
    dma_run_blocks(1, out_buf, 32, 0);
    mb_put(mismatches(32, 0xBBBBBBBBu));
    mb_put(IO32(MDEC_CTRL) >> 31); /* output drained */

    /* A block with AC values through the standard scale table, 8-bit, twice to fill the output FIFO:
     * its third row. */
    u32 tables[33];
    tables[0] = 0x40000000u;
    tables[1] = 0x0D0D0D02u;
    for (int i = 2; i < 17; ++i) tables[i] = 0x0D0D0D0Du;
    command(tables, 17);
    tables[0] = 0x60000000u;
    for (int i = 0; i < 32; ++i) tables[1 + i] = (u32)(u16)kScale[2 * i] | (u32)(u16)kScale[2 * i + 1] << 16;
    command(tables, 33);
    const u32 ac8[9] = {0x28000008u, 0x00050414u, 0x040303FBu, 0x0C0203F9u, 0xFE00FE00u,
                        0x00050414u, 0x040303FBu, 0x0C0203F9u, 0xFE00FE00u};
    command(ac8, 9);
    dma_run_blocks(1, out_buf, 32, 0);
    mb_put(out_buf[4]);
    mb_put(out_buf[5]);

    /* One 8-bit block (16 words) read in 32-word blocks, the block count 0: the channel ends after
     * the one block (busy bit, bytes MADR moved). */
    const u32 one8[2] = {0x28000001u, 0xFE0000C8u};
    command(one8, 2);
    IO32(MADR(1)) = (u32)out_buf;
    IO32(BCR(1)) = 32u;
    IO32(CHCR(1)) = 0x01000200u;
    for (u32 spins = 0; (IO32(CHCR(1)) & 0x01000000u) && spins < 100000u; ++spins) {
    }
    mb_put((IO32(CHCR(1)) >> 24) & 1u);
    mb_put(IO32(MADR(1)) - ((u32)out_buf & 0xFFFFFFu));
    IO32(CHCR(1)) = 0;

    /* A 24-bit macroblock of flat blocks, Cr 8 and Cb -40 on a Y of 0: its first word (R G B R),
     * the green from both colour differences' products, each cut to eighths before they add. */
    const u32 green[7] = {0x30000006u, 0xFE000420u, 0xFE000760u, 0xFE000400u, 0xFE000400u, 0xFE000400u, 0xFE000400u};
    command(green, 7);
    dma_run_blocks(1, out_buf, 192, 0);
    mb_put(out_buf[0]);
    /* A 15-bit one, Cr -17 and Cb 109 on a Y of -99: a green just below the first 15-bit level. */
    const u32 dark[7] = {0x38000006u, 0xFE0007BCu, 0xFE0005B4u, 0xFE000674u, 0xFE000674u, 0xFE000674u, 0xFE000674u};
    command(dark, 7);
    dma_run_blocks(1, out_buf, 128, 0);
    mb_put(out_buf[0]);
    /* Flat 8-bit blocks of DC -2 and +2: both a Y of 0. The negative value is taken one half nearer
     * zero (a DC of exactly -2 would give -1); the positive one is not (a half more would give 1). */
    const u32 flat8[3] = {0x28000002u, 0xFE0003FEu, 0xFE000002u};
    command(flat8, 3);
    dma_run_blocks(1, out_buf, 32, 0);
    mb_put(out_buf[0]);
    mb_put(out_buf[16]);
    guest_hold();
    return 0;
}
