/* The MDEC the way a movie player drives it: tables and macroblocks in through DMA channel 0,
 * pixels out through DMA channel 1. */
#ifndef MDEC_GUEST_H
#define MDEC_GUEST_H

#include "guest.h"

#define MADR(n) (0x1F801080u + 16u * (n))
#define BCR(n) (0x1F801084u + 16u * (n))
#define CHCR(n) (0x1F801088u + 16u * (n))
#define DPCR 0x1F8010F0u
#define MDEC_DATA 0x1F801820u
#define MDEC_CTRL 0x1F801824u

static u32 in_buf[64];
static u32 out_buf[256];

static inline void dma_run(u32 ch, u32* buf, u32 words, u32 from_ram) {
    IO32(MADR(ch)) = (u32)buf;
    IO32(BCR(ch)) = words | (1u << 16);
    IO32(CHCR(ch)) = 0x01000200u | from_ram;
    while (IO32(CHCR(ch)) & 0x01000000u) {
    }
}

static inline void send(const u32* words, u32 n) {
    for (u32 i = 0; i < n; ++i) in_buf[i] = words[i];
    dma_run(0, in_buf, n, 1);
}

/* A macroblock whose six blocks hold only a DC value. */
static const u32 kBlock[7] = {0, 0xFE00003Cu, 0xFE0003D8u, 0xFE000064u, 0xFE000064u, 0xFE000064u, 0xFE000064u};

/* Decodes the reference macroblock with the given command and reads `words` words back. */
static inline void decode(u32 command, u32 words) {
    u32 cmd[7];
    for (int i = 0; i < 7; ++i) cmd[i] = kBlock[i];
    cmd[0] = command;
    send(cmd, 7);
    for (u32 i = 0; i < words; ++i) out_buf[i] = 0;
    dma_run(1, out_buf, words, 0);
}

/* The way a game feeds the decoder: the command word through the data register, its words by
 * DMA channel 0 in blocks of at most 32 (the input FIFO), pixels back by channel 1 in blocks of 32
 * (the output FIFO); `words` above 32 is a multiple of 32. */
static inline void dma_run_blocks(u32 ch, u32* buf, u32 words, u32 from_ram) {
    const u32 bs = words < 32u ? words : 32u;
    IO32(MADR(ch)) = (u32)buf;
    IO32(BCR(ch)) = bs | ((words / bs) << 16);
    IO32(CHCR(ch)) = 0x01000200u | from_ram;
    while (IO32(CHCR(ch)) & 0x01000000u) {
    }
}

static inline void command(const u32* words, u32 n) {
    for (u32 i = 1; i < n; ++i) in_buf[i - 1] = words[i];
    IO32(MDEC_DATA) = words[0];
    dma_run_blocks(0, in_buf, n - 1, 1);
}

static inline void decode_blocks(u32 command_word, u32 words) {
    u32 cmd[7];
    for (int i = 0; i < 7; ++i) cmd[i] = kBlock[i];
    cmd[0] = command_word;
    command(cmd, 7);
    for (u32 i = 0; i < words; ++i) out_buf[i] = 0;
    dma_run_blocks(1, out_buf, words, 0);
}

static inline void load_tables_blocks(void) {
    u32 tables[33];
    tables[0] = 0x40000001u;
    for (int i = 1; i < 33; ++i) tables[i] = 0x02020202u;
    command(tables, 33);
    tables[0] = 0x60000000u;
    for (int i = 1; i < 33; ++i) tables[i] = i <= 4 ? 0x5A825A82u : 0;
    command(tables, 33);
}

/* Flat quantisation and a DC-only scale table. */
static inline void load_tables(void) {
    u32 tables[33];
    tables[0] = 0x40000001u;
    for (int i = 1; i < 33; ++i) tables[i] = 0x02020202u;
    send(tables, 33);
    tables[0] = 0x60000000u;
    for (int i = 1; i < 33; ++i) tables[i] = i <= 4 ? 0x5A825A82u : 0;
    send(tables, 33);
}

#endif
