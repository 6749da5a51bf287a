/* Where the drive reports its head. Results: 0 GetlocP after Init (index, absolute second and
 * frame as 0x00IISSFF), 1 GetlocL after SeekL to 00:02:16 (absolute MSF and mode as 0xMMSSFFmm),
 * 2 GetlocP after SeekL into the pregap at 00:01:00 (index, relative second and frame), 3 the
 * second response type of a SeekL past the end of the disc (74:30:00), 4 protocol errors,
 * 5 GetlocL's response type and status after Init (0xTTSS: it fails, as no header was read since
 * the disc spun up), 6 its error code, 7 the failed seek's error code, 8 the track
 * GetlocP reports after a SeekL five seconds into the lead-out, 9 that seek's second response
 * type, 10 the failed seek's status, 11 and 12 GetlocL's and GetlocP's response type and status
 * after it (0xTTSS), 13 GetStat after them (the motor still off). It prints what the console
 * prints. */
#include "cdrom_guest.h"
#include "console_log.h"
#include "guest_hold.h"

static u32 errors;
static u8 bytes[16];

static u32 command(u8 cmd, const u8* params, int n) { return cd_answer(cmd, params, n, bytes); }

static u32 second(void) {
    u32 type = poll_flag();
    drain_and_ack();
    return type;
}

static void seek_to(u8 m, u8 s, u8 f, u32 want) {
    u8 loc[3] = {m, s, f};
    if (command(0x02, loc, 3) != 3) ++errors;
    if (command(0x15, 0, 0) != 3) ++errors;
    if (second() != want) ++errors;
}

int main(void) {
    IO32(I_MASK) = 0;
    if (command(0x0A, 0, 0) != 3) ++errors;
    if (second() != 2) ++errors;
    if (command(0x11, 0, 0) != 3) ++errors;
    const u32 init_p = (u32)bytes[1] << 16 | (u32)bytes[6] << 8 | bytes[7];
    const u32 init_l = command(0x10, 0, 0) << 8 | bytes[0];
    const u32 init_code = bytes[1];
    mb_put(init_p);

    seek_to(0x00, 0x02, 0x16, 2);
    if (command(0x10, 0, 0) != 3) ++errors;
    const u32 seek_l = (u32)bytes[0] << 24 | (u32)bytes[1] << 16 | (u32)bytes[2] << 8 | bytes[3];
    mb_put(seek_l);

    seek_to(0x00, 0x01, 0x00, 2);
    if (command(0x11, 0, 0) != 3) ++errors;
    const u32 pregap = (u32)bytes[1] << 16 | (u32)bytes[3] << 8 | bytes[4];
    mb_put(pregap);

    /* The lead-out's start, then a seek a few seconds into it. */
    u8 aa = 0xAA;
    if (command(0x14, &aa, 1) != 3) ++errors;
    u32 lead_out = ((u32)(bytes[1] >> 4) * 10 + (bytes[1] & 15)) * 4500 + ((u32)(bytes[2] >> 4) * 10 + (bytes[2] & 15)) * 75;
    lead_out += 5 * 75;
    const u32 lm = lead_out / 4500, ls = lead_out / 75 % 60;
    u8 in_lead_out[3] = {(u8)(lm / 10 << 4 | lm % 10), (u8)(ls / 10 << 4 | ls % 10), 0};
    if (command(0x02, in_lead_out, 3) != 3) ++errors;
    if (command(0x15, 0, 0) != 3) ++errors;
    const u32 lead_out_type = second();
    if (command(0x11, 0, 0) != 3) ++errors;
    const u32 far_track = bytes[0];

    u8 far[3] = {0x74, 0x30, 0x00};
    if (command(0x02, far, 3) != 3) ++errors;
    if (command(0x15, 0, 0) != 3) ++errors;
    const u32 far_type = poll_flag();
    IO8(CD_INDEX) = 0;
    int k = 0;
    while ((IO8(CD_INDEX) & 0x20) && k < 16) bytes[k++] = IO8(CD_R1);
    IO8(CD_INDEX) = 1;
    IO8(CD_R3) = 0x1F;
    const u32 far_stat = bytes[0], far_code = bytes[1];
    const u32 lost_l = command(0x10, 0, 0) << 8 | bytes[0];
    const u32 lost_p = command(0x11, 0, 0) << 8 | bytes[0];
    if (command(0x01, 0, 0) != 3) ++errors;
    const u32 lost_stat = bytes[0];
    mb_put(far_type);
    mb_put(errors);
    mb_put(init_l);
    mb_put(init_code);
    mb_put(far_code);
    mb_put(far_track);
    mb_put(lead_out_type);
    mb_put(far_stat);
    mb_put(lost_l);
    mb_put(lost_p);
    mb_put(lost_stat);

    log_hex("getlocp after init: index, second, frame", init_p);
    log_hex("getlocl after init: interrupt, status", init_l);
    log_hex("getlocl after init: error", init_code);
    log_hex("getlocl after seekl to 00:02:16: minute, second, frame, mode", seek_l);
    log_hex("getlocp in the pregap: index, second, frame", pregap);
    log_dec("seekl into the lead-out: interrupt", lead_out_type);
    log_hex("getlocp in the lead-out: track", far_track);
    log_dec("seekl past the end of the disc: interrupt", far_type);
    log_hex("seekl past the end of the disc: status", far_stat);
    log_hex("seekl past the end of the disc: error", far_code);
    log_hex("getlocl after it: interrupt, status", lost_l);
    log_hex("getlocp after it: interrupt, status", lost_p);
    log_hex("getstat after it", lost_stat);
    log_dec("protocol errors", errors);
    guest_hold();
    return 0;
}
