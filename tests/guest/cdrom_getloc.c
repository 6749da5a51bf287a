/* Where an idle drive's head is when GetlocL and GetlocP ask, as offsets in sectors from where it
 * stopped. Results: 0 protocol errors, 1 GetlocL after the first Init (type << 8 | status),
 * 2 and 3 GetlocP's offset from 00:01:72 and its index after it, 4 and 5 GetlocL's offset and mode
 * after SeekL to 00:02:16, 6 and 7 GetlocP's offset and index, 8 and 9 GetlocL's and GetlocP's
 * offsets from the sector a ReadN delivered before its Pause, 10 GetlocL's type after a second
 * Init, 11 and 12 GetlocL's and GetlocP's offsets from 00:01:72, 13 and 14 GetlocL's and GetlocP's
 * offsets after SeekL to 00:00:30, 15 that GetlocP's index, 16 GetlocP answers whose time in the
 * track disagrees with the disc's, then for GetlocP asked once a sector after SeekL to 00:02:16
 * (17..19) and to 40:00:16 (20..22): the lowest and highest offset and the jumps back. */
#include "cdrom_guest.h"
#include "console_log.h"
#include "cycle_meter.h"
#include "guest_hold.h"

static u32 errors, time_mismatches;
static u8 bytes[16];

static u32 command(u8 cmd, const u8* params, int n) { return cd_answer(cmd, params, n, bytes); }

static int from_bcd(u8 b) { return (b >> 4) * 10 + (b & 15); }
static int msf(const u8* b) { return from_bcd(b[0]) * 4500 + from_bcd(b[1]) * 75 + from_bcd(b[2]) - 150; }

static void expect(u32 type, u32 want) {
    if (type != want) ++errors;
}

static void second(u32 want) {
    expect(poll_flag(), want);
    drain_and_ack();
}

static void init(void) {
    expect(command(0x0A, 0, 0), 3);
    second(2);
}

static void seek(int lba) {
    const int a = lba + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    expect(command(0x02, loc, 3), 3);
    expect(command(0x15, 0, 0), 3);
    second(2);
}

/* GetlocL's sector; its mode in *mode. */
static int getlocl(u32* mode) {
    expect(command(0x10, 0, 0), 3);
    if (mode) *mode = bytes[3];
    return msf(bytes);
}

/* GetlocP's absolute sector; its index in *index. In track 01, which starts at 00:02:00, index 01
 * counts up from the track's start and index 00 down to its last pregap sector. */
static int getlocp(u32* index) {
    expect(command(0x11, 0, 0), 3);
    const int pos = msf(bytes + 5), rel = msf(bytes + 2) + 150;
    if (index) *index = bytes[1];
    if (bytes[0] == 0x01 && rel != (bytes[1] ? pos : -pos - 1)) ++time_mismatches;
    return pos;
}

static void wait_sector(void) {
    const u32 from = meter_read();
    while (meter_read() - from < 451584u) {
    }
}

/* GetlocP once a sector after a seek: the lowest and highest offset and the jumps back. */
static void sample(int lba, const char* where) {
    seek(lba);
    int low = 1000, high = -1000, last = 0, jumps = 0;
    for (int i = 0; i < 40; ++i) {
        const int at = getlocp(0) - lba;
        if (i && at < last) ++jumps;
        if (at < low) low = at;
        if (at > high) high = at;
        last = at;
        wait_sector();
    }
    mb_put((u32)low);
    mb_put((u32)high);
    mb_put((u32)jumps);
    printf("getlocp once a sector after seekl to %s: offsets %d..%d, %d jumps back\n", where, low, high, jumps);
}

int main(void) {
    IO32(I_MASK) = 0;
    meter_start();
    u32 index = 0, mode = 0;

    init();
    const u32 first_l = command(0x10, 0, 0) << 8 | bytes[0];
    const int first_p = getlocp(&index) + 3;
    const u32 first_index = index;

    seek(16);
    const int seek_l = getlocl(&mode) - 16;
    const int seek_p = getlocp(&index) - 16;
    const u32 seek_mode = mode, seek_index = index;

    u8 at17[3] = {0x00, 0x02, 0x17};
    expect(command(0x02, at17, 3), 3);
    expect(command(0x06, 0, 0), 3);
    second(1);
    expect(command(0x09, 0, 0), 3);
    second(2);
    const int read_l = getlocl(0) - 17;
    const int read_p = getlocp(0) - 17;

    init();
    const u32 again_type = command(0x10, 0, 0);
    const int again_l = msf(bytes) + 3;
    const int again_p = getlocp(0) + 3;

    seek(-120);
    const int start_l = getlocl(0) + 120;
    const int start_p = getlocp(&index) + 120;
    const u32 start_index = index;

    mb_put(0);
    mb_put(first_l);
    mb_put((u32)first_p);
    mb_put(first_index);
    mb_put((u32)seek_l);
    mb_put(seek_mode);
    mb_put((u32)seek_p);
    mb_put(seek_index);
    mb_put((u32)read_l);
    mb_put((u32)read_p);
    mb_put(again_type);
    mb_put((u32)again_l);
    mb_put((u32)again_p);
    mb_put((u32)start_l);
    mb_put((u32)start_p);
    mb_put(start_index);
    mb_put(0);

    printf("getlocl after the first init: interrupt, status: %x\n", first_l);
    printf("getlocp after it: offset %d, index %x\n", first_p, first_index);
    printf("after seekl to 00:02:16: getlocl offset %d mode %d, getlocp offset %d index %x\n", seek_l, seek_mode,
           seek_p, seek_index);
    printf("after a read and pause: getlocl offset %d, getlocp offset %d\n", read_l, read_p);
    printf("after a second init: getlocl interrupt %d offset %d, getlocp offset %d\n", again_type, again_l, again_p);
    printf("after seekl to 00:00:30: getlocl offset %d, getlocp offset %d index %x\n", start_l, start_p,
           start_index);

    sample(16, "00:02:16");
    sample(40 * 4500 + 16 - 150, "40:00:16");
    MAILBOX->result[0] = errors;
    MAILBOX->result[16] = time_mismatches;
    log_dec("protocol errors", errors);
    log_dec("getlocp times that disagree", time_mismatches);
    guest_hold();
    return 0;
}
