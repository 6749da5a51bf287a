/* Cycles of a data load by region and width, timed with root counter 2 in the loop shape games
 * poll with: each load followed by four independent instructions, against the same loop without
 * the load (so a figure counts the load's own cycle). Each figure is the difference between runs
 * of two lengths, which cancels the counter reads; each is timed on its second pass, with nothing
 * but its own code run since the first, so its code is in the instruction cache; every run is far
 * shorter than the counter's wrap. Results: for each region in the order RAM, BIOS ROM,
 * scratchpad, EXP1, EXP2, EXP3, DMA, pad, SIO, timers, GPU, MDEC, CD-ROM, SPU, three words:
 * hundredths of a cycle for 8-, 16- and 32-bit loads; then LWL and LWR one byte into the SPU word
 * (one and two halfwords); then, for N = 0 to 7 independent nops after each of a run of DMA
 * register loads, hundredths of a cycle per load and its nops; then hundredths of a cycle per
 * pass of a loop that adds to a counter in RAM (load, add, store: the write queue); last, the three
 * widths at the cache control register. */
#include "cycle_meter.h"
#include "guest_hold.h"

#define REP8(x) x x x x x x x x

/* Keeps the compiler from making a copy of the timed code per pass (the copy would start uncached). */
#define OPAQUE(v) asm volatile("" : "+r"(v))

static inline __attribute__((always_inline)) u32 count_now(void) { return IO32(T2_COUNT); }
static inline __attribute__((always_inline)) u32 since(u32 t0) { return (count_now() - t0) & 0xFFFFu; }
#define NOPS4 "nop\nnop\nnop\nnop\n"

static u32 time_nops(int n) {
    u32 t0 = 0;
    for (u32 pass = 0; pass < 2; ++pass) { OPAQUE(pass);
        t0 = count_now();
        for (int i = 0; i < n; ++i) asm volatile(".set noreorder\n" REP8(NOPS4) ".set reorder\n");
    }
    return since(t0);
}

#define TIMER_FOR(name, insn, offset)                                                              \
    static u32 name(u32 a, int n) {                                                                \
        u32 t0 = 0;                                                                                \
        for (u32 pass = 0; pass < 2; ++pass) { OPAQUE(pass);                                                     \
            t0 = count_now();                                                                      \
            for (int i = 0; i < n; ++i)                                                            \
                asm volatile(".set noreorder\n" REP8(insn " $8," offset "(%0)\n" NOPS4) ".set reorder\n" \
                             :                                                                     \
                             : "r"(a)                                                              \
                             : "$8", "memory");                                                    \
        }                                                                                          \
        return since(t0);                                                                          \
    }

TIMER_FOR(time_lbu, "lbu", "0")
TIMER_FOR(time_lhu, "lhu", "0")
TIMER_FOR(time_lw, "lw", "0")
TIMER_FOR(time_lwl, "lwl", "1")
TIMER_FOR(time_lwr, "lwr", "1")

/* A run of `count` loads of a each followed by N nops, in line. */
#define RUN_FOR(name, count, nops)                                                                   \
    static u32 name(u32 a) {                                                                         \
        u32 t0 = 0;                                                                                  \
        for (u32 pass = 0; pass < 2; ++pass) { OPAQUE(pass);                                                       \
            t0 = count_now();                                                                        \
            asm volatile(".set noreorder\n.rept " #count "\nlw $8,0(%0)\n.rept " #nops "\nnop\n.endr\n.endr\n" \
                         ".set reorder\n"                                                            \
                         :                                                                           \
                         : "r"(a)                                                                    \
                         : "$8", "memory");                                                          \
        }                                                                                            \
        return since(t0);                                                                            \
    }
#define RUNS_FOR(n) RUN_FOR(run16_##n, 16, n) RUN_FOR(run32_##n, 32, n)
RUNS_FOR(0)
RUNS_FOR(1)
RUNS_FOR(2)
RUNS_FOR(3)
RUNS_FOR(4)
RUNS_FOR(5)
RUNS_FOR(6)
RUNS_FOR(7)

static volatile u32 counter;

/* The counter loop as a compiler writes `counter += i` for i below n. */
static u32 time_counter(u32 n) {
    u32 t0 = 0;
    for (u32 pass = 0; pass < 2; ++pass) { OPAQUE(pass);
        u32 i = 0;
        t0 = count_now();
        asm volatile(".set noreorder\n1: lw $8,0(%1)\nnop\naddu $8,%0,$8\naddiu %0,%0,1\n"
                     "sw $8,0(%1)\nbne %0,%2,1b\nnop\n.set reorder\n"
                     : "+r"(i)
                     : "r"(&counter), "r"(n)
                     : "$8", "memory");
    }
    return since(t0);
}

typedef u32 (*Run)(u32);
static const Run runs16[8] = {run16_0, run16_1, run16_2, run16_3, run16_4, run16_5, run16_6, run16_7};
static const Run runs32[8] = {run32_0, run32_1, run32_2, run32_3, run32_4, run32_5, run32_6, run32_7};

typedef u32 (*Timer)(u32, int);


/* Hundredths of a cycle per load: 8 loads a pass, 16 passes against 8. */
static u32 per_load(Timer t, u32 a, u32 base) {
    const u32 d = t(a, 16) - t(a, 8);
    return d > base ? (d - base) * 100 / 64 : 0;
}

static const u32 regions[14] = {
    0x80100000u, 0xBFC00000u, 0x1F800000u, 0x1F000000u, 0x1F802000u, 0x1FA00000u, 0x1F8010F0u,
    0x1F801044u, 0x1F801054u, 0x1F801100u, 0x1F801814u, 0x1F801824u, 0x1F801800u, 0x1F801DACu,
};

int main(void) {
    IO32(I_MASK) = 0;
    meter_start();
    const u32 base = time_nops(16) - time_nops(8);
    for (int r = 0; r < 14; ++r) {
        mb_put(per_load(time_lbu, regions[r], base));
        mb_put(per_load(time_lhu, regions[r], base));
        mb_put(per_load(time_lw, regions[r], base));
    }
    mb_put(per_load(time_lwl, regions[13], base));
    mb_put(per_load(time_lwr, regions[13], base));
    for (int n = 0; n < 8; ++n) {
        const u32 t32 = runs32[n](regions[6]);
        const u32 t16 = runs16[n](regions[6]);
        mb_put((t32 - t16) * 100 / 16);
    }
    const u32 c2 = time_counter(2000);
    const u32 c1 = time_counter(1000);
    mb_put((c2 - c1) / 10);
    mb_put(per_load(time_lbu, 0xFFFE0130u, base));
    mb_put(per_load(time_lhu, 0xFFFE0130u, base));
    mb_put(per_load(time_lw, 0xFFFE0130u, base));
    guest_hold();
    return 0;
}
