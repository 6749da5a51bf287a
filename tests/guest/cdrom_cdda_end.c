/* CD-DA ends with auto-pause: Play track 2 until the drive pauses at track 3, then Play track 3
 * until the lead-out. Results: 0 and 1 the data-end response bytes of the two plays, 2 the
 * reports seen during the first play, 3 protocol errors. */
#include "cdrom_guest.h"

static u32 errors;

static u32 command(u8 cmd, const u8* params, int n) {
    send(cmd, params, n);
    u32 type = poll_flag();
    drain_and_ack();
    return type;
}

/* Waits for data end, counting reports; its response byte. */
static u32 until_data_end(u32* reports) {
    for (;;) {
        u32 type = poll_flag();
        IO8(CD_INDEX) = 0;
        u32 first = IO8(CD_R1);
        drain_and_ack();
        if (type == 4) return first;
        if (type == 1)
            ++*reports;
        else
            ++errors;
    }
}

int main(void) {
    IO32(I_MASK) = 0;
    u8 mode = 0x06; /* auto-pause and reports */
    if (command(0x0E, &mode, 1) != 3) ++errors;
    u32 reports = 0, none = 0;
    u8 track = 0x02;
    if (command(0x03, &track, 1) != 3) ++errors;
    mb_put(until_data_end(&reports));
    track = 0x03;
    if (command(0x03, &track, 1) != 3) ++errors;
    mb_put(until_data_end(&none));
    mb_put(reports);
    mb_put(errors);
    return 0;
}
