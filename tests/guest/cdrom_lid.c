/* A lid cycle the host started (a disc swap) as the console reports it: the opening interrupt,
 * GetStat while the lid is open, and GetStat after closing until the motor is on again.
 * Results: 0 lid interrupt type, 1-2 its response bytes, 3-4 the first two GetStats while open,
 * 5 GetStats until the lid closed, 6 the first GetStat after closing, 7 GetStats until the motor
 * bit, 8 the GetStat with the motor on, 9 protocol errors; while the lid is open, 10 Setloc's and
 * 11 GetlocP's answers, 12 Setmode's (each type << 16 | first byte << 8 | second byte). It prints
 * what the console prints. */
#include "cdrom_guest.h"
#include "console_log.h"
#include "guest_hold.h"

static u32 errors;

static u32 first_byte_and_ack(u32* second) {
    IO8(CD_INDEX) = 0;
    u32 b = 0, n = 0;
    while (IO8(CD_INDEX) & 0x20) {
        u32 v = IO8(CD_R1);
        if (n == 0) b = v;
        if (n == 1 && second) *second = v;
        ++n;
    }
    IO8(CD_INDEX) = 1;
    IO8(CD_R3) = 0x1F;
    return b;
}

/* 1 once per VBlank: the spin-up is bounded in time, whatever a GetStat costs. */
static u32 vblank_seen(void) {
    if (!(IO32(I_STAT) & 1)) return 0;
    IO32(I_STAT) = ~1u;
    return 1;
}

/* A command's first answer while the lid is open, packed as type, first and second byte. */
static u32 answer(u8 cmd, const u8* params, int n) {
    u8 out[16] = {0};
    const u32 type = cd_answer(cmd, params, n, out);
    return type << 16 | (u32)out[0] << 8 | out[1];
}

static u32 getstat(void) {
    IO8(CD_INDEX) = 0;
    IO8(CD_R1) = 0x01;
    if (poll_flag() != 3) ++errors;
    return first_byte_and_ack(0);
}

int main(void) {
    IO32(I_MASK) = 0;
    u32 type = poll_flag();
    u32 second = 0;
    u32 first = first_byte_and_ack(&second);
    u32 open1 = getstat();
    u32 open2 = getstat();
    static const u8 loc[3] = {0x00, 0x02, 0x16};
    static const u8 mode = 0x00;
    const u32 setloc_open = answer(0x02, loc, 3);
    const u32 getlocp_open = answer(0x11, 0, 0);
    const u32 setmode_open = answer(0x0E, &mode, 1);
    u32 open_count = 2, stat;
    while ((stat = getstat()) & 0x10) ++open_count;
    u32 closed = stat, spin = 0, frames = 0;
    while (!((stat = getstat()) & 0x02) && frames < 300) {
        ++spin;
        frames += vblank_seen();
    }

    mb_put(type);
    mb_put(first);
    mb_put(second);
    mb_put(open1);
    mb_put(open2);
    mb_put(open_count);
    mb_put(closed);
    mb_put(spin);
    mb_put(stat);
    mb_put(errors);
    mb_put(setloc_open);
    mb_put(getlocp_open);
    mb_put(setmode_open);
    log_dec("lid opening interrupt", type);
    log_hex("lid opening stat", first);
    log_hex("lid opening code", second);
    log_hex("getstat while open", open1);
    log_hex("getstat while open", open2);
    log_hex("getstat once closed", closed);
    log_fact("the motor spins up after some getstats", spin > 0 && frames < 300);
    log_hex("getstat once spun up", stat);
    log_hex("setloc while open", setloc_open);
    log_hex("getlocp while open", getlocp_open);
    log_hex("setmode while open", setmode_open);
    log_dec("protocol errors", errors);
    guest_hold();
    return 0;
}
