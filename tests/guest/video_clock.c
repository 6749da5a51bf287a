/* Video timing and the root counters' sync modes as a program measures them with the counters.
 * Results: 0 cycles per line (1,000 HBlanks of counter 1, divided), 1 cycles per frame (VBlank to
 * VBlank), 2-6 cycles per 1,000 dots of counter 0 at widths 256, 320, 368, 512, 640,
 * 7 counter 1 sync mode 2 read outside VBlank, 8 counter 1 sync mode 3 read before any VBlank,
 * 9 zero reads of 100 of counter 0 in sync mode 2, 10 per mille of the cycles counter 0 counts
 * in sync mode 0, 11-21 how often 110 reads of a target-10 counter saw 0..10, 22 HBlanks counter 1
 * counts from one VBlank to the next. */
#include "console_log.h"
#include "cycle_meter.h"
#include "guest_hold.h"


static void wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1)) {
    }
    IO32(I_STAT) = ~1u;
}

/* Cycles from one counter change to `ticks` ticks later; the counter must not wrap meanwhile. */
static u32 cycles_for(u32 count_addr, u32 ticks) {
    u32 start = IO32(count_addr) & 0xFFFFu;
    while ((IO32(count_addr) & 0xFFFFu) == start) {
    }
    meter_start();
    start = IO32(count_addr) & 0xFFFFu;
    /* The meter is read often enough for its wraps but not every pass: a short polling pass keeps
     * the lag after the last tick, which the figure counts, small on the console's bus. */
    u32 passes = 0;
    while (((IO32(count_addr) - start) & 0xFFFFu) < ticks)
        if ((++passes & 15u) == 0) (void)meter_read();
    return meter_read();
}

static void spin(u32 cycles) {
    meter_start();
    while (meter_read() < cycles) {
    }
}

int main(void) {
    IO32(I_MASK) = 0;
    IO32(GP1) = 0x08000000u; /* 256 dots, NTSC */

    IO32(T1_MODE) = 0x0100; /* HBlank source */
    mb_put(cycles_for(T1_COUNT, 1000) / 1000);

    wait_vblank();
    meter_start();
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1)) (void)meter_read();
    mb_put(meter_read());

    static const u32 widths[5] = {0x08000000u, 0x08000001u, 0x08000040u, 0x08000002u, 0x08000003u};
    for (int i = 0; i < 5; ++i) {
        IO32(GP1) = widths[i];
        IO32(T0_MODE) = 0x0100; /* dot clock */
        mb_put(cycles_for(T0_COUNT, 1000));
    }
    IO32(GP1) = 0x08000000u;

    /* Counter 1, sync mode 2, read well after VBlank ended. */
    wait_vblank();
    spin(100000);
    IO32(T1_MODE) = 0x0005;
    spin(50000);
    mb_put(IO32(T1_COUNT) & 0xFFFFu);
    /* Sync mode 3, set outside VBlank: nothing counts before the next one. */
    wait_vblank();
    spin(100000);
    IO32(T1_MODE) = 0x0007;
    spin(50000);
    mb_put(IO32(T1_COUNT) & 0xFFFFu);

    /* Counter 0, sync mode 2: zero outside HBlank. */
    IO32(T0_MODE) = 0x0005;
    u32 zeros = 0;
    for (int i = 0; i < 100; ++i) {
        if ((IO32(T0_COUNT) & 0xFFFFu) == 0) ++zeros;
        spin(97 + (u32)i * 13);
    }
    mb_put(zeros);
    /* Sync mode 0: paused during HBlank, so it counts the share of the line outside it. */
    IO32(T0_MODE) = 0x0001;
    meter_start();
    u32 last = IO32(T0_COUNT) & 0xFFFFu, counted = 0;
    while (meter_read() < 40000) {
        u32 v = IO32(T0_COUNT) & 0xFFFFu;
        counted += (v - last) & 0xFFFFu;
        last = v;
    }
    mb_put(counted * 1000u / meter_read());

    /* Reset at target 10: the count runs 0..10. */
    static u32 seen[11];
    IO32(T0_TARGET) = 10;
    IO32(T0_MODE) = 0x0008;
    for (int i = 0; i < 110; ++i) {
        u32 v = IO32(T0_COUNT) & 0xFFFFu;
        if (v <= 10) ++seen[v];
        for (volatile u32 j = 0; j < (u32)(i % 7); ++j) {
        }
    }
    for (int i = 0; i < 11; ++i) mb_put(seen[i]);

    /* HBlanks in a frame: counter 1 on its HBlank source from one VBlank to the next. */
    IO32(T1_MODE) = 0x0100;
    wait_vblank();
    const u32 first = IO32(T1_COUNT) & 0xFFFFu;
    while (!(IO32(I_STAT) & 1)) {
    }
    const u32 lines = ((IO32(T1_COUNT) & 0xFFFFu) - first) & 0xFFFFu;
    mb_put(lines);
    log_dec("hblanks in a frame", lines);
    guest_hold();
    return 0;
}
