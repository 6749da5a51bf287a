/* The CD-ROM controller's response times, measured with root counter 2 from the command write to
 * the interrupt flag, and the busy bit right after a write.
 * Results: 0 GetStat ack, 1 Setloc ack, 2 Setmode ack, 3 Mute ack, 4 Init ack, 5 Init complete,
 * 6 ReadN ack, 7 Pause ack while reading, 8 Pause complete, 9 busy bit after a write (0/1),
 * 10 protocol errors, 11 Pause complete at single speed. Times in cycles from the write. */
#include "cdrom_guest.h"
#include "guest_hold.h"
#include "cycle_meter.h"

static u32 errors, busy_seen;

static void ack(void) {
    drain_and_ack();
}

/* Sends a command and returns the cycles until its first response; `want` its type. */
static u32 timed(u8 cmd, const u8* params, int n, u32 want) {
    IO8(CD_INDEX) = 0;
    for (int i = 0; i < n; ++i) IO8(CD_R2) = params[i];
    meter_start();
    IO8(CD_R1) = cmd;
    if (IO8(CD_INDEX) & 0x80) busy_seen = 1;
    IO8(CD_INDEX) = 1;
    u32 f;
    while (!(f = IO8(CD_R3) & 7)) (void)meter_read();
    u32 t = meter_read();
    if (f != want) ++errors;
    ack();
    return t;
}

/* Waits for the next response after an acknowledged first one; the cycles since its command. */
static u32 until_second(u32 want) {
    IO8(CD_INDEX) = 1;
    u32 f;
    while (!(f = IO8(CD_R3) & 7)) (void)meter_read();
    u32 t = meter_read();
    if (f != want) ++errors;
    ack();
    return t;
}

int main(void) {
    IO32(I_MASK) = 0;
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    u32 getstat = timed(0x01, 0, 0, 3);
    u32 a = 16 + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    u32 setloc = timed(0x02, loc, 3, 3);
    u8 mode = 0x80;
    u32 setmode = timed(0x0E, &mode, 1, 3);
    u32 mute = timed(0x0B, 0, 0, 3);
    u32 init_ack = timed(0x0A, 0, 0, 3);
    u32 init_done = until_second(2);
    (void)timed(0x0E, &mode, 1, 3);
    (void)timed(0x02, loc, 3, 3);
    u32 read_ack = timed(0x06, 0, 0, 3);
    IO8(CD_INDEX) = 1;
    while (!(IO8(CD_R3) & 7)) {
    }
    if ((IO8(CD_R3) & 7) != 1) ++errors;
    ack();
    u32 pause_ack = timed(0x09, 0, 0, 3);
    u32 pause_done = until_second(2);
    u8 single = 0x00;
    (void)timed(0x0E, &single, 1, 3);
    (void)timed(0x02, loc, 3, 3);
    (void)timed(0x06, 0, 0, 3);
    IO8(CD_INDEX) = 1;
    while (!(IO8(CD_R3) & 7)) {
    }
    if ((IO8(CD_R3) & 7) != 1) ++errors;
    ack();
    (void)timed(0x09, 0, 0, 3);
    u32 pause_done_single = until_second(2);

    mb_put(getstat);
    mb_put(setloc);
    mb_put(setmode);
    mb_put(mute);
    mb_put(init_ack);
    mb_put(init_done);
    mb_put(read_ack);
    mb_put(pause_ack);
    mb_put(pause_done);
    mb_put(busy_seen);
    mb_put(errors);
    mb_put(pause_done_single);
    guest_hold();
    return 0;
}
