/* The CD-ROM drive's timing as a spread of samples, measured with root counter 2 the way a game
 * would see it: from a command's write to its first interrupt, and from that interrupt's
 * acknowledge to the next one.
 * Results, each spread as min, average, max: 0 GetStat with the motor on, 3 Setloc, 6 Setmode,
 * 9 Mute, 12 Init's first response, 15 Init's second, 18 Pause's first response while reading,
 * 21 Pause's second at single speed, 24 at double speed, 27 GetStat with the motor off.
 * Then 30 the sector period at single speed, 31 at double speed (averages), 32 Stop's second
 * response from single speed, 33 from double speed, 34 GetID's second response, 35 protocol errors,
 * 36-41 each of the six Pause first responses while reading (three at single speed, three at double). */
#include "cdrom_timed.h"
#include "guest_hold.h"
#include "sample_spread.h"

static u32 errors;

static u32 wait_flag(u32 want) { return cd_timed_flag(want, &errors); }

/* A command's first response, timed from its write. */
static u32 timed(u8 cmd, const u8* params, int n, u32 want) {
    IO8(CD_INDEX) = 0;
    for (int i = 0; i < n; ++i) IO8(CD_R2) = params[i];
    meter_start();
    IO8(CD_R1) = cmd;
    return wait_flag(want);
}

/* The next response after an acknowledged one, timed from the acknowledge. */
static u32 next_response(u32 want) {
    meter_start();
    return wait_flag(want);
}

static struct spread getstat_on, setloc, setmode, mute, init_ack, init_done, pause_ack, pause_single, pause_double,
    getstat_off;

static const u8 kStart[3] = {0x00, 0x02, 0x16};
static u32 pause_acks[6], pause_count;

/* Reads from 00:02:16 at a speed, then pauses; the average sector period over `sectors`. */
static u32 read_then_pause(u8 mode, u32 sectors, struct spread* pause_done) {
    (void)timed(0x0E, &mode, 1, 3);
    (void)timed(0x02, kStart, 3, 3);
    (void)timed(0x06, 0, 0, 3);
    (void)next_response(1);
    meter_start();
    for (u32 i = 0; i < sectors; ++i) {
        IO8(CD_INDEX) = 1;
        u32 f;
        while (!(f = IO8(CD_R3) & 7)) (void)meter_read();
        if (f != 1) ++errors;
        drain_and_ack();
    }
    const u32 period = meter_read() / sectors;
    const u32 ack = timed(0x09, 0, 0, 3);
    take(&pause_ack, ack);
    pause_acks[pause_count++] = ack;
    take(pause_done, next_response(2));
    return period;
}

int main(void) {
    IO32(I_MASK) = 0;
    u8 single = 0x00, dbl = 0x80;

    for (int i = 0; i < 32; ++i) take(&getstat_on, timed(0x01, 0, 0, 3));
    for (int i = 0; i < 32; ++i) take(&setloc, timed(0x02, kStart, 3, 3));
    for (int i = 0; i < 32; ++i) take(&setmode, timed(0x0E, &single, 1, 3));
    for (int i = 0; i < 32; ++i) take(&mute, timed(0x0B, 0, 0, 3));
    (void)timed(0x0C, 0, 0, 3);
    for (int i = 0; i < 8; ++i) {
        take(&init_ack, timed(0x0A, 0, 0, 3));
        take(&init_done, next_response(2));
    }

    u32 period_single = 0, period_double = 0;
    for (int i = 0; i < 3; ++i) period_single = read_then_pause(single, 8, &pause_single);
    for (int i = 0; i < 3; ++i) period_double = read_then_pause(dbl, 16, &pause_double);

    (void)timed(0x1A, 0, 0, 3);
    const u32 getid = next_response(2);

    (void)timed(0x0E, &single, 1, 3);
    (void)timed(0x08, 0, 0, 3);
    const u32 stop_single = next_response(2);
    for (int i = 0; i < 32; ++i) take(&getstat_off, timed(0x01, 0, 0, 3));
    (void)timed(0x0A, 0, 0, 3);
    (void)next_response(2);
    (void)timed(0x0E, &dbl, 1, 3);
    (void)timed(0x08, 0, 0, 3);
    const u32 stop_double = next_response(2);

    put(&getstat_on);
    put(&setloc);
    put(&setmode);
    put(&mute);
    put(&init_ack);
    put(&init_done);
    put(&pause_ack);
    put(&pause_single);
    put(&pause_double);
    put(&getstat_off);
    mb_put(period_single);
    mb_put(period_double);
    mb_put(stop_single);
    mb_put(stop_double);
    mb_put(getid);
    mb_put(errors);
    for (u32 i = 0; i < 6; ++i) mb_put(pause_acks[i]);
    guest_hold();
    return 0;
}
