/* Code loaded at 0x80100000 as a game loads an overlay: walk(n) calls step() n times, each call
 * adding step's immediate to the running sum. Between walks the program rewrites step's immediate
 * (3, then 5, then 3 again) and flushes the instruction cache, and prints each walk's sum on the
 * TTY. Built as shards, walk calls step from native code, where the call must run the step that
 * RAM holds now. */
#include "klibc.h"

#define WALK 0x80100000u
#define STEP 0x80100100u
#define CALLS 20000u

#define ZERO 0u
#define V0 2u
#define A0 4u
#define S0 16u
#define S1 17u
#define SP 29u
#define RA 31u
#define ADDIU(t, s, imm) (0x24000000u | (s) << 21 | (t) << 16 | ((imm) & 0xFFFFu))
#define SW(t, off, s) (0xAC000000u | (s) << 21 | (t) << 16 | ((off) & 0xFFFFu))
#define LW(t, off, s) (0x8C000000u | (s) << 21 | (t) << 16 | ((off) & 0xFFFFu))
#define OR(d, s, t) ((s) << 21 | (t) << 16 | (d) << 11 | 0x25u)
#define JAL(target) (0x0C000000u | (((target) >> 2) & 0x03FFFFFFu))
#define BNE(s, t, words) (0x14000000u | (s) << 21 | (t) << 16 | ((words) & 0xFFFFu))
#define JR_RA 0x03E00008u

static const u32 walk_words[] = {
    ADDIU(SP, SP, -24), SW(RA, 16, SP), SW(S0, 12, SP), SW(S1, 8, SP), OR(S0, A0, ZERO), OR(S1, ZERO, ZERO),
    /* loop: */ OR(A0, S1, ZERO), JAL(STEP), ADDIU(S0, S0, -1), BNE(S0, ZERO, -4), OR(S1, V0, ZERO),
    LW(RA, 16, SP), LW(S0, 12, SP), OR(V0, S1, ZERO), LW(S1, 8, SP), JR_RA, ADDIU(SP, SP, 24),
};

static void set_step(u32 add) {
    volatile u32* step = (volatile u32*)STEP;
    step[0] = ADDIU(V0, A0, add);
    step[1] = JR_RA;
    step[2] = 0;
    FlushCache();
}

int main(void) {
    volatile u32* walk = (volatile u32*)WALK;
    for (u32 i = 0; i < sizeof walk_words / sizeof walk_words[0]; ++i) walk[i] = walk_words[i];
    u32 (*run)(u32) = (u32(*)(u32))WALK;
    static const u32 adds[] = {3, 5, 3};
    for (u32 k = 0; k < 3; ++k) {
        set_step(adds[k]);
        printf("walk %d adds %d sum %d\n", (int)k, (int)adds[k], (int)run(CALLS));
    }
    Exit(0);
    return 0;
}
