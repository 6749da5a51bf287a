/* The root counters' video clocks line by line, and counter 2's own clock, as a program measures
 * them. Results: 0-4 NTSC dots per line of counter 0 at widths 256, 320, 368, 512, 640 (counted
 * over 16 lines of counter 1's HBlanks), 5-9 the same in PAL, 10 NTSC and 11 PAL HBlanks from one
 * VBlank to the next, 12 counter 2 read right after a mode write (it counted 40,000 cycles before),
 * 13 the same at an eighth of the clock, 14 cycles per 1,000 ticks of counter 2 at an eighth.
 * It prints what the console prints for each. */
#include "console_log.h"
#include "guest_hold.h"


#define LINES 16u

static const u32 widths[5] = {0x00u, 0x01u, 0x40u, 0x02u, 0x03u};

static u32 count(u32 addr) { return IO32(addr) & 0xFFFFu; }

static void next_hblank(void) {
    const u32 start = count(T1_COUNT);
    while (count(T1_COUNT) == start) {
    }
}

/* Counter 0's dots over LINES lines, each read just after an HBlank began. */
static u32 dots_per_line(void) {
    IO32(T0_MODE) = 0x0100;
    IO32(T1_MODE) = 0x0100;
    next_hblank();
    next_hblank();
    const u32 first = count(T0_COUNT);
    for (u32 i = 0; i < LINES; ++i) next_hblank();
    const u32 dots = (count(T0_COUNT) - first) & 0xFFFFu;
    return (dots + LINES / 2) / LINES;
}

static u32 hblanks_in_a_frame(void) {
    IO32(T1_MODE) = 0x0100;
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1)) {
    }
    IO32(I_STAT) = ~1u;
    const u32 first = count(T1_COUNT);
    while (!(IO32(I_STAT) & 1)) {
    }
    return (count(T1_COUNT) - first) & 0xFFFFu;
}

/* Counter 2 after 40,000 cycles of counting (measured on counter 1), read right after a mode write. */
static __attribute__((noinline)) u32 read_after_mode_write(u32 mode) {
    IO32(T2_MODE) = 0;
    IO32(T1_MODE) = 0;
    while (count(T1_COUNT) < 40000u) {
    }
    IO32(T2_MODE) = mode;
    return count(T2_COUNT);
}

/* System-clock cycles (counter 1) while counter 2 at an eighth of the clock counts 1,000. */
static u32 eighth_cycles(void) {
    IO32(T2_MODE) = 0x0200;
    IO32(T1_MODE) = 0;
    u32 start = count(T2_COUNT);
    while (count(T2_COUNT) == start) {
    }
    const u32 t1 = count(T1_COUNT);
    start = count(T2_COUNT);
    while (((count(T2_COUNT) - start) & 0xFFFFu) < 1000u) {
    }
    return (count(T1_COUNT) - t1) & 0xFFFFu;
}

int main(void) {
    IO32(I_MASK) = 0;
    u32 r[15];
    for (u32 pal = 0; pal < 2; ++pal) {
        for (u32 w = 0; w < 5; ++w) {
            IO32(GP1) = 0x08000000u | widths[w] | pal << 3;
            r[pal * 5 + w] = dots_per_line();
        }
    }
    IO32(GP1) = 0x08000000u;
    r[10] = hblanks_in_a_frame();
    IO32(GP1) = 0x08000008u;
    r[11] = hblanks_in_a_frame();
    IO32(GP1) = 0x08000000u;
    /* Each twice: the second runs from the instruction cache, with no refill between the two. */
    for (u32 i = 0; i < 2; ++i) {
        r[12] = read_after_mode_write(0x0000);
        r[13] = read_after_mode_write(0x0200);
    }
    r[14] = eighth_cycles();
    for (u32 i = 0; i < 15; ++i) mb_put(r[i]);

#ifdef GUEST_HOLD
    static const int width_px[5] = {256, 320, 368, 512, 640};
    for (u32 pal = 0; pal < 2; ++pal)
        for (u32 w = 0; w < 5; ++w)
            printf("%s dots per line at %d wide: %d\n", pal ? "PAL" : "NTSC", width_px[w], (int)r[pal * 5 + w]);
#endif
    log_dec("NTSC hblanks in a frame", r[10]);
    log_dec("PAL hblanks in a frame", r[11]);
    log_fact("counter 2 reads below 10 right after a mode write", r[12] < 10);
    log_fact("counter 2 at an eighth reads below 10 right after a mode write", r[13] < 10);
    log_dec("cycles per counter 2 tick at an eighth of the clock", (r[14] + 500) / 1000);
    guest_hold();
    return 0;
}
