/* The rest of the kernel's services: SetConf/GetConf (and GetConf's code, which some games
 * decode), GetSystemInfo and the ROM texts, the Kanji glyph lookup, the kernel's own allocator,
 * ChangeClearRCnt, PAD_init2/PAD_dr, the GPU helpers and the free-slot queries. */
#include "klibc.h"

static u32 gpu_words[2] = {0xE1000000u, 0xE2000000u};

static u32 *const atable = (u32 *)0x80000200u; /* the A table */

int main(void) {
    u32 ev = 0, tcb = 0, stack = 0;
    void (*get_conf)(u32 *, u32 *, u32 *) = (void (*)(u32 *, u32 *, u32 *))atable[0x9D];
    get_conf(&ev, &tcb, &stack);
    mb_put(ev);
    mb_put(tcb);
    mb_put(stack);
    /* GetConf begins with lui + lw of the configuration words. */
    u32 *code = (u32 *)get_conf;
    u32 words = ((code[0] & 0xFFFF) << 16) + (s16)(code[1] & 0xFFFF);
    mb_put((code[0] >> 26) == 0x0F && (code[1] >> 26) == 0x23 && ((u32 *)words)[1] == tcb);
    void (*set_conf)(u32, u32, u32) = (void (*)(u32, u32, u32))atable[0x9C];
    set_conf(8, 2, 0x801F0000u);
    get_conf(&ev, &tcb, &stack);
    mb_put(ev << 16 | tcb);
    mb_put(*(u32 *)0x80000124 / 0x1C); /* the EvCB table was remade */

    mb_put(GetSystemInfo(0));
    mb_put(strcmp((char *)GetSystemInfo(2), "CEX-3000/1001/1002 by K.S.") == 0);
    mb_put(GetSystemInfo(5));
    mb_put(*(u8 *)(0xBFC7FF32 + 32)); /* the region letter closing the ROM's version text */

    u32 (*krom)(u32) = (u32(*)(u32))GetB0Table()[0x51];
    u32 glyph = krom(0x8140);
    mb_put(glyph);
    mb_put(*(u8 *)(glyph + 2) != 0 || *(u8 *)(glyph + 3) != 0);
    mb_put(krom(0x2020));

    void *(*kalloc)(u32) = (void *(*)(u32))GetB0Table()[0x00];
    u32 k = (u32)kalloc(64);
    mb_put((k & 0x1FFFFF) >= 0xE000 && (k & 0x1FFFFF) < 0x10000);

    mb_put(ChangeClearRCnt(3, 0)); /* on at power-up */
    mb_put(ChangeClearRCnt(3, 1));

    static volatile u32 pad_word = 0x12345678;
    mb_put(PAD_init(0x20000001, (u32 *)&pad_word));
    mb_put(PAD_init(0x10000001, (u32 *)&pad_word)); /* other types: 0 */
    IO32(I_STAT) = 0;
    for (u32 spins = 0; pad_word == 0x12345678 && spins < 20000000; spins++) {
    }
    mb_put(pad_word); /* no pad on either port */
    mb_put(PAD_dr());

    u32 (*gpu_status)(void) = (u32(*)(void))atable[0x4D];
    void (*gp1)(u32) = (void (*)(u32))atable[0x48];
    int (*gpu_cwp)(u32 *, u32) = (int (*)(u32 *, u32))atable[0x4A];
    int (*gpu_sync)(void) = (int (*)(void))atable[0x4E];
    gp1(0);
    mb_put(gpu_cwp(gpu_words, 2));
    mb_put(gpu_sync());
    mb_put((gpu_status() & 0x7FF) == 0);
    return 0;
}
