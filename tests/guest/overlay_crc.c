/* CPU-bound work for the native pipeline from outside: the table CRC-32 loop of
 * bench/guest/crc_loop.c over 64 KiB, PASSES times, its result printed on the TTY. With CHAIN, a
 * first program instead, which prints and hands over to CRC.EXE on the disc through the kernel's
 * LoadExec, so that the code that runs arrives by the kernel's file read. */
#include "klibc.h"

#ifdef CHAIN
int main(void) {
    void (*load_exec)(const char*, u32, u32) = (void (*)(const char*, u32, u32))((u32*)0x80000200u)[0x51];
    printf("chain: loading CRC.EXE\n");
    load_exec("cdrom:\\CRC.EXE;1", 0x801FE000u, 0x100);
    printf("chain: LoadExec returned\n");
    return 1;
}
#else
#ifndef PASSES
#define PASSES 10u
#endif
static u8 buf[65536];
static u32 table[256];

int main(void) {
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    for (u32 i = 0; i < sizeof buf; i++) buf[i] = (u8)(i * 7u + (i >> 8));
    u32 crc = 0xFFFFFFFFu;
    for (u32 pass = 0; pass < PASSES; pass++) {
        for (u32 i = 0; i < sizeof buf; i++) crc = table[(crc ^ buf[i]) & 0xFFu] ^ (crc >> 8);
        printf("pass %d crc %x\n", (int)pass, ~crc);
    }
    /* A program LoadExec started must not return; exit ends the run either way. */
    Exit(0);
    return 0;
}
#endif
