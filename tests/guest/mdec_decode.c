/* Drives the MDEC the way a movie player does: tables and macroblocks in through DMA channel 0,
 * pixels out through DMA channel 1, status words read by the CPU. */
#include "guest.h"

#define MADR(n) (0x1F801080u + 16u * (n))
#define BCR(n) (0x1F801084u + 16u * (n))
#define CHCR(n) (0x1F801088u + 16u * (n))
#define DPCR 0x1F8010F0u
#define MDEC_DATA 0x1F801820u
#define MDEC_CTRL 0x1F801824u

static u32 in_buf[64];
static u32 out_buf[256];

static void dma_run(u32 ch, u32* buf, u32 words, u32 from_ram) {
    IO32(MADR(ch)) = (u32)buf;
    IO32(BCR(ch)) = words | (1u << 16);
    IO32(CHCR(ch)) = 0x01000200u | from_ram;
    while (IO32(CHCR(ch)) & 0x01000000u) {
    }
}

static void send(const u32* words, u32 n) {
    for (u32 i = 0; i < n; ++i) in_buf[i] = words[i];
    dma_run(0, in_buf, n, 1);
}

static const u32 kBlock[7] = {0, 0xFE00003Cu, 0xFE0003D8u, 0xFE000064u, 0xFE000064u, 0xFE000064u, 0xFE000064u};

/* Decodes the reference macroblock with the given command and reads `words` words back. */
static void decode(u32 command, u32 words) {
    u32 cmd[7];
    for (int i = 0; i < 7; ++i) cmd[i] = kBlock[i];
    cmd[0] = command;
    send(cmd, 7);
    for (u32 i = 0; i < words; ++i) out_buf[i] = 0;
    dma_run(1, out_buf, words, 0);
}

/* Words of out_buf[0..n) that differ from value. */
static u32 mismatches(u32 n, u32 value) {
    u32 bad = 0;
    for (u32 i = 0; i < n; ++i)
        if (out_buf[i] != value) ++bad;
    return bad;
}

int main(void) {
    IO32(MDEC_CTRL) = 0x80000000u;
    mb_put(IO32(MDEC_CTRL)); /* 0x8604FFFF */
    IO32(MDEC_CTRL) = 0xC0000000u;
    mb_put(IO32(MDEC_CTRL)); /* 0x9604FFFF */
    IO32(MDEC_CTRL) = 0x60000000u;
    IO32(DPCR) |= 0x88u;

    u32 tables[33];
    tables[0] = 0x40000001u;
    for (int i = 1; i < 33; ++i) tables[i] = 0x02020202u;
    send(tables, 33);
    tables[0] = 0x60000000u;
    for (int i = 1; i < 33; ++i) tables[i] = i <= 4 ? 0x5A825A82u : 0;
    send(tables, 33);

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
