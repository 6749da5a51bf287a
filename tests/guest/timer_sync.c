/* Root counters 0 and 1 in their sync modes, and a counter reset at its target, as a program sees
 * them; counter 2 is the cycle meter.
 * Results: 0 counter 1 sync mode 2 read outside VBlank, 1 the same read inside VBlank,
 * 2 counter 1 sync mode 3 read before any VBlank, 3 counter 1 sync mode 3 read 50,000 cycles after
 * a VBlank, 4 zero reads of 100 of counter 0 in sync mode 2, 5 per mille of the cycles counter 0
 * counts in sync mode 0, 6 the highest of 2,000 reads of counter 0 in sync mode 1,
 * 7-17 how often 110 reads of a counter reset at target 10 saw 0..10, 18 counter 0 in sync mode 3
 * set just after an HBlank began, read 200 cycles on, 19 the same read 2,500 cycles on. It prints
 * what the console prints for each. */
#include "console_log.h"
#include "cycle_meter.h"
#include "guest_hold.h"


static void wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1)) {
    }
    IO32(I_STAT) = ~1u;
}

static void spin(u32 cycles) {
    meter_start();
    while (meter_read() < cycles) {
    }
}

/* Returns just after an HBlank began: counter 0 in sync mode 1 drops back to 0 there. */
static void hblank_begins(void) {
    IO32(T0_MODE) = 0x0003;
    u32 last = IO32(T0_COUNT) & 0xFFFFu;
    for (;;) {
        const u32 v = IO32(T0_COUNT) & 0xFFFFu;
        if (v < last) return;
        last = v;
    }
}

int main(void) {
    IO32(I_MASK) = 0;

    /* Sync mode 2: held at 0 outside VBlank, counting inside it. */
    wait_vblank();
    spin(100000);
    IO32(T1_MODE) = 0x0005;
    spin(50000);
    mb_put(IO32(T1_COUNT) & 0xFFFFu);
    wait_vblank();
    spin(3000);
    mb_put(IO32(T1_COUNT) & 0xFFFFu);

    /* Sync mode 3, set outside VBlank: nothing before the next one, then free. */
    wait_vblank();
    spin(100000);
    IO32(T1_MODE) = 0x0007;
    spin(50000);
    mb_put(IO32(T1_COUNT) & 0xFFFFu);
    wait_vblank();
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

    /* Sync mode 1: reset at each HBlank, so it never gets past a line. */
    IO32(T0_MODE) = 0x0003;
    u32 highest = 0;
    for (int i = 0; i < 2000; ++i) {
        u32 v = IO32(T0_COUNT) & 0xFFFFu;
        if (v > highest) highest = v;
    }
    mb_put(highest);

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

    /* Sync mode 3 set inside an HBlank: that one does not release it, the next one does. */
    hblank_begins();
    IO32(T0_MODE) = 0x0007;
    meter_start();
    while (meter_read() < 200) {
    }
    mb_put(IO32(T0_COUNT) & 0xFFFFu);
    while (meter_read() < 2500) {
    }
    mb_put(IO32(T0_COUNT) & 0xFFFFu);

    const volatile u32* r = MAILBOX->result;
    log_dec("counter 1 sync 2 outside vblank", r[0]);
    log_fact("counter 1 sync 2 counts inside vblank", r[1] >= 2500 && r[1] <= 3500);
    log_dec("counter 1 sync 3 before a vblank", r[2]);
    log_fact("counter 1 sync 3 runs after a vblank", r[3] >= 50000);
    log_fact("counter 0 sync 2 mostly 0 outside hblank", r[4] >= 55);
    log_fact("counter 0 sync 0 pauses in hblank", r[5] >= 650 && r[5] <= 850);
    log_fact("counter 0 sync 1 resets at each hblank", r[6] <= 2172);
    u32 all = 1;
    for (int i = 0; i < 11; ++i) all &= seen[i] >= 3;
    log_fact("a counter reset at target 10 reads 0 to 10", all);
    log_dec("counter 0 sync 3 set inside hblank, in that hblank", r[18]);
    log_fact("counter 0 sync 3 set inside hblank runs from the next one", r[19] >= 200 && r[19] <= 800);
    guest_hold();
    return 0;
}
