/* Where the drive reports its head. Results: 0 GetlocP after Init (index, absolute second and
 * frame as 0x00IISSFF), 1 GetlocL after SeekL to 00:02:16 (absolute MSF and mode as 0xMMSSFFmm),
 * 2 GetlocP after SeekL into the pregap at 00:01:00 (index, relative second and frame), 3 the
 * second response type of a SeekL past the lead-out, 4 protocol errors. */
#include "cdrom_guest.h"
#include "guest_hold.h"

static u32 errors;
static u8 bytes[16];

static u32 command(u8 cmd, const u8* params, int n) {
    send(cmd, params, n);
    u32 type = poll_flag();
    IO8(CD_INDEX) = 0;
    int k = 0;
    while ((IO8(CD_INDEX) & 0x20) && k < 16) bytes[k++] = IO8(CD_R1);
    IO8(CD_INDEX) = 1;
    IO8(CD_R3) = 0x1F;
    return type;
}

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
    mb_put((u32)bytes[1] << 16 | (u32)bytes[6] << 8 | bytes[7]);

    seek_to(0x00, 0x02, 0x16, 2);
    if (command(0x10, 0, 0) != 3) ++errors;
    mb_put((u32)bytes[0] << 24 | (u32)bytes[1] << 16 | (u32)bytes[2] << 8 | bytes[3]);

    seek_to(0x00, 0x01, 0x00, 2);
    if (command(0x11, 0, 0) != 3) ++errors;
    mb_put((u32)bytes[1] << 16 | (u32)bytes[3] << 8 | bytes[4]);

    u8 far[3] = {0x70, 0x00, 0x00};
    if (command(0x02, far, 3) != 3) ++errors;
    if (command(0x15, 0, 0) != 3) ++errors;
    mb_put(second());
    mb_put(errors);
    guest_hold();
    return 0;
}
