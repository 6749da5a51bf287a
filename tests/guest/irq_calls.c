/* Code loaded at 0x80100000 as a game loads an overlay: walk(n) runs n passes of a block that reads
 * the tick count, steps a register sixteen times and calls peek(), whose first instruction reads
 * the count again, and reads it a third time as peek returns. Root counter 2 interrupts every
 * 0x1800 cycles and its callback counts a tick. An interrupt that falls due in the walk's block is
 * taken at the block's end, peek's entry, before peek reads; one due in peek is taken where peek
 * returns to, before the walk reads again. For each walk the program prints how many passes saw
 * the count move between the first two reads and between the last two, and the ticks the walk
 * took. Built as timing shards, the walk calls peek natively, and each shard must take those
 * interrupts at the same places. Built with ENTRY_ONLY, the walk has no third read (its block after
 * peek's return is five words shorter and loads nothing), and the program prints the first count;
 * there the title's second run interprets the walk and runs peek natively. */
#include "klibc.h"

#define WALK 0x80100000u
#define PEEK 0x80100100u
#define PASSES 40000u
#ifdef ENTRY_ONLY
#define LEFT_OUT 5 /* the words of the third read and its count */
#else
#define LEFT_OUT 0
#endif

#define ZERO 0u
#define V0 2u
#define A0 4u
#define T0 8u
#define T1 9u
#define T2 10u
#define T3 11u
#define T4 12u
#define S0 16u
#define S1 17u
#define T8 24u
#define SP 29u
#define RA 31u
#define ADDIU(t, s, imm) (0x24000000u | (s) << 21 | (t) << 16 | ((imm)&0xFFFFu))
#define LUI(t, imm) (0x3C000000u | (t) << 16 | ((imm)&0xFFFFu))
#define SW(t, off, s) (0xAC000000u | (s) << 21 | (t) << 16 | ((off)&0xFFFFu))
#define LW(t, off, s) (0x8C000000u | (s) << 21 | (t) << 16 | ((off)&0xFFFFu))
#define OR(d, s, t) ((s) << 21 | (t) << 16 | (d) << 11 | 0x25u)
#define XOR(d, s, t) ((s) << 21 | (t) << 16 | (d) << 11 | 0x26u)
#define SLTU(d, s, t) ((s) << 21 | (t) << 16 | (d) << 11 | 0x2Bu)
#define SLL(d, t, sa) ((t) << 16 | (d) << 11 | (sa) << 6)
#define ADDU(d, s, t) ((s) << 21 | (t) << 16 | (d) << 11 | 0x21u)
#define JAL(target) (0x0C000000u | (((target) >> 2) & 0x03FFFFFFu))
#define BNE(s, t, words) (0x14000000u | (s) << 21 | (t) << 16 | ((words)&0xFFFFu))
#define JR_RA 0x03E00008u
#define NOP 0u

static volatile u32 ticks;
static void on_tick(void) { ticks++; }

static void place(u32 at, const u32* words, u32 n) {
    volatile u32* to = (volatile u32*)at;
    for (u32 i = 0; i < n; ++i) to[i] = words[i];
}

int main(void) {
    const u32 t = (u32)&ticks, hi = (t + 0x8000u) >> 16, lo = t & 0xFFFFu;
    u32 walk[43];
    u32 n = 0;
    const u32 prologue[] = {ADDIU(SP, SP, -24), SW(RA, 16, SP),   SW(S0, 12, SP),
                            SW(S1, 8, SP),      OR(S0, A0, ZERO), OR(S1, ZERO, ZERO)};
    for (u32 i = 0; i < 6; ++i) walk[n++] = prologue[i];
    /* loop (word 6): the walk's read, the long block's steps, the call */
    walk[n++] = LUI(T8, hi);
    walk[n++] = LW(T0, lo, T8);
    for (u32 i = 0; i < 16; ++i) walk[n++] = ADDIU(T1, T1, 1);
    walk[n++] = JAL(PEEK);
    walk[n++] = NOP;
    /* word 26, where peek returns to: the third read; a move in the low half of s1, one after peek's
       read in the high half */
    const u32 rest[] = {
#ifndef ENTRY_ONLY
        LW(T3, lo, T8),
#endif
        XOR(T2, V0, T0),
        SLTU(T2, ZERO, T2),
        ADDU(S1, S1, T2),
#ifndef ENTRY_ONLY
        XOR(T4, T3, V0),
        SLTU(T4, ZERO, T4),
        SLL(T4, T4, 16),
        ADDU(S1, S1, T4),
#endif
        ADDIU(S0, S0, -1),
        BNE(S0, ZERO, -30 + LEFT_OUT),
        NOP,
        LW(RA, 16, SP),
        LW(S0, 12, SP),
        OR(V0, S1, ZERO),
        LW(S1, 8, SP),
        JR_RA,
        ADDIU(SP, SP, 24)};
    for (u32 i = 0; i < sizeof rest / sizeof rest[0]; ++i) walk[n++] = rest[i];
    const u32 peek[] = {LUI(V0, hi), LW(V0, lo, V0), JR_RA, NOP};
    place(WALK, walk, n);
    place(PEEK, peek, 4);
    FlushCache();

    EnterCriticalSection();
    const int ev = OpenEvent(0xF2000002, 0x0002, EvMdINTR, on_tick);
    EnableEvent(ev);
    init_timer(2, 0x1800, 0x1000); /* an interrupt at each target */
    enable_timer_irq(2);
    ExitCriticalSection();

    u32 (*run)(u32) = (u32(*)(u32))WALK;
    for (u32 k = 0; k < 3; ++k) {
        const u32 before = ticks;
        const u32 seen = run(PASSES);
#ifdef ENTRY_ONLY
        printf("walk %d saw %d moves at peek's entry in %d ticks\n", (int)k, (int)(seen & 0xFFFFu),
               (int)(ticks - before));
#else
        printf("walk %d saw %d moves at peek's entry and %d where it returns to in %d ticks\n", (int)k,
               (int)(seen & 0xFFFFu), (int)(seen >> 16), (int)(ticks - before));
#endif
    }
    Exit(0);
    return 0;
}
