/* The drive's reads and seeks under the console's timing, measured with root counter 2.
 * The console's timing program reads 100 sectors from 00:02:16 and pauses, five times at single
 * speed and then five times at double speed, switching to double speed before each of those reads
 * and back after it; this one does the same.
 * Results: 0 1 2 the interval between two sectors' interrupts at single speed as min, average, max
 * over all the reads; 3 4 5 the same at double speed; 6 7 8 the first sector after the ReadN's first
 * response at single speed as min, average, max over the reads after the first; 9 10 11 the same at
 * double speed; 12 SeekL's second response after its first over 40 minutes (00:02:16 to 40:00:16),
 * 13 back, 14 over 100 sectors, 15 from where the head holds to itself; 16 protocol errors. */
#include "cdrom_timed.h"
#include "guest_hold.h"
#include "sample_spread.h"

static u32 errors;

static void wait_flag(u32 want) { (void)cd_timed_flag(want, &errors); }

static u32 until_flag(u32 want) { return cd_timed_flag(want, &errors); }

static void command(u8 cmd, const u8* params, int n) {
    send(cmd, params, n);
    wait_flag(3);
}

static const u8 kStart[3] = {0x00, 0x02, 0x16};

static struct spread sectors_single, sectors_double, first_single, first_double;

/* One read of 100 sectors from 00:02:16 and its pause, as the console's program does it. */
static void read_hundred(u8 mode, int keep_first) {
    const int dbl = (mode & 0x80) != 0;
    command(0x0E, &mode, 1);
    command(0x02, kStart, 3);
    command(0x06, 0, 0);
    meter_start();
    const u32 first = until_flag(1);
    if (keep_first) take(dbl ? &first_double : &first_single, first);
    u32 last = meter_read();
    for (int i = 0; i < 100; ++i) {
        IO8(CD_INDEX) = 1;
        u32 f;
        while (!(f = IO8(CD_R3) & 7)) (void)meter_read();
        const u32 t = meter_read();
        if (f != 1) ++errors;
        drain_and_ack();
        take(dbl ? &sectors_double : &sectors_single, t - last);
        last = t;
    }
    command(0x09, 0, 0);
    wait_flag(2);
    const u8 single = 0x00;
    command(0x0E, &single, 1);
}

/* SeekL to m:s:f; its second response's time after the first. */
static u32 seek_to(u32 m, u32 s, u32 f) {
    const u8 loc[3] = {to_bcd(m), to_bcd(s), to_bcd(f)};
    command(0x02, loc, 3);
    command(0x15, 0, 0);
    meter_start();
    return until_flag(2);
}

int main(void) {
    IO32(I_MASK) = 0;
    command(0x0A, 0, 0);
    wait_flag(2);
    for (int i = 0; i < 5; ++i) read_hundred(0x00, i > 0);
    for (int i = 0; i < 5; ++i) read_hundred(0x80, i > 0);

    (void)seek_to(0, 2, 16);
    const u32 far_out = seek_to(40, 0, 16);
    const u32 far_back = seek_to(0, 2, 16);
    const u32 near = seek_to(0, 3, 41);
    const u32 hold = seek_to(0, 3, 41);

    put(&sectors_single);
    put(&sectors_double);
    put(&first_single);
    put(&first_double);
    mb_put(far_out);
    mb_put(far_back);
    mb_put(near);
    mb_put(hold);
    mb_put(errors);
    guest_hold();
    return 0;
}
