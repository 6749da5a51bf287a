/* Cycles a data load takes beyond a one-cycle instruction, by region and width, timed with root
 * counter 2 over 512 loads against 512 no-ops in the same loop, each timed a second time with its
 * code in the instruction cache. Results: for each region in the order RAM, BIOS
 * ROM, scratchpad, EXP1, EXP2, EXP3, DMA, pad, SIO, timers, GPU, MDEC, CD-ROM, SPU, three words:
 * hundredths of a cycle for 8-, 16- and 32-bit loads; then LWL and LWR on the SPU word. */
#include "cycle_meter.h"
#include "guest_hold.h"

#define REP16(x) x x x x x x x x x x x x x x x x

static u32 time_nops(void) {
    meter_start();
    u32 t0 = meter_read();
    for (int i = 0; i < 16; ++i) asm volatile(".set noreorder\n" REP16("nop\nnop\n") ".set reorder\n");
    return meter_read() - t0;
}

#define TIMER_FOR(name, insn)                                                                          \
    static u32 name(u32 a) {                                                                         \
        meter_start();                                                                               \
        u32 t0 = meter_read();                                                                       \
        for (int i = 0; i < 16; ++i)                                                                 \
            asm volatile(".set noreorder\n" REP16(insn " $8,0(%0)\n" insn " $9,0(%0)\n") ".set reorder\n" \
                         :                                                                           \
                         : "r"(a)                                                                    \
                         : "$8", "$9", "memory");                                                    \
        return meter_read() - t0;                                                                    \
    }

TIMER_FOR(time_lbu, "lbu")
TIMER_FOR(time_lhu, "lhu")
TIMER_FOR(time_lw, "lw")
TIMER_FOR(time_lwl, "lwl")
TIMER_FOR(time_lwr, "lwr")

static const u32 regions[14] = {
    0x80100000u, 0xBFC00000u, 0x1F800000u, 0x1F000000u, 0x1F802000u, 0x1FA00000u, 0x1F8010F0u,
    0x1F801044u, 0x1F801054u, 0x1F801100u, 0x1F801814u, 0x1F801824u, 0x1F801800u, 0x1F801DACu,
};

int main(void) {
    IO32(I_MASK) = 0;
    time_nops();
    u32 base = time_nops();
    for (int r = 0; r < 14; ++r) {
        u32 a = regions[r];
        time_lbu(a);
        u32 t8 = time_lbu(a);
        time_lhu(a);
        u32 t16 = time_lhu(a);
        time_lw(a);
        u32 t32 = time_lw(a);
        mb_put(t8 > base ? (t8 - base) * 100 / 512 : 0);
        mb_put(t16 > base ? (t16 - base) * 100 / 512 : 0);
        mb_put(t32 > base ? (t32 - base) * 100 / 512 : 0);
    }
    /* The merging loads read the same word as LW does. */
    const u32 spu = regions[13];
    time_lwl(spu);
    u32 tl = time_lwl(spu);
    time_lwr(spu);
    u32 tr = time_lwr(spu);
    mb_put(tl > base ? (tl - base) * 100 / 512 : 0);
    mb_put(tr > base ? (tr - base) * 100 / 512 : 0);
    guest_hold();
    return 0;
}
