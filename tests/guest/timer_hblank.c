/* How long the root counters' HBlank lasts for a horizontal display range (GP1(06h)), as a
 * program measures it: counter 0 on the system clock in sync mode 0 pauses during HBlank, so a
 * line's worth of its count falls short of the line by the HBlank. Results: 0 HBlank cycles with
 * the usual 2,560-clock range, 1 with the 2,688 clocks a 368-dot picture is given, 2 HBlanks
 * counter 1 counts and 3 cycles counter 0 counts in sync mode 0 over 20,000 cycles of an empty
 * range. It prints what the console prints for each. */
#include "console_log.h"
#include "guest_hold.h"


#define LINES 16u

static u32 count(u32 addr) { return IO32(addr) & 0xFFFFu; }

static void set_range(u32 x1, u32 x2) { IO32(GP1) = 0x06000000u | x1 | x2 << 12; }

static void next_hblank(void) {
    const u32 start = count(T1_COUNT);
    while (count(T1_COUNT) == start) {
    }
}

/* Both reads of counter 0 fall just after an HBlank began, while it is paused, so they do not
 * depend on where the polls land; counter 2 gives the lines' cycles. */
static u32 hblank_cycles(u32 x1, u32 x2) {
    set_range(x1, x2);
    IO32(T1_MODE) = 0x0100;
    IO32(T0_MODE) = 0x0001;
    IO32(T2_MODE) = 0x0000;
    next_hblank();
    next_hblank();
    const u32 c0 = count(T0_COUNT), c2 = count(T2_COUNT);
    u32 counted = 0, cycles = 0, last0 = c0, last2 = c2;
    for (u32 i = 0; i < LINES; ++i) {
        next_hblank();
        const u32 n0 = count(T0_COUNT), n2 = count(T2_COUNT);
        counted += (n0 - last0) & 0xFFFFu;
        cycles += (n2 - last2) & 0xFFFFu;
        last0 = n0;
        last2 = n2;
    }
    return (cycles - counted + LINES / 2) / LINES;
}

int main(void) {
    IO32(I_MASK) = 0;
    IO32(GP1) = 0x08000000u;
    u32 r[4];
    r[0] = hblank_cycles(0x260, 0xC60);
    r[1] = hblank_cycles(0x21B, 0xC9B);

    /* An empty range: HBlank never ends, so no HBlank begins and sync mode 0 never counts. */
    set_range(0x260, 0x260);
    IO32(T1_MODE) = 0x0100;
    IO32(T0_MODE) = 0x0001;
    IO32(T2_MODE) = 0x0000;
    while (count(T2_COUNT) < 20000u) {
    }
    r[2] = count(T1_COUNT);
    r[3] = count(T0_COUNT);
    set_range(0x260, 0xC60);
    for (u32 i = 0; i < 4; ++i) mb_put(r[i]);

    log_dec("hblank cycles with a 2560-clock display range", r[0]);
    log_dec("hblank cycles with a 2688-clock display range", r[1]);
    log_fact("an empty display range holds hblank: no hblank begins and sync mode 0 stays paused",
             r[2] == 0 && r[3] == 0);
    guest_hold();
    return 0;
}
