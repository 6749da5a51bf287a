/* GPUSTAT bit 31 by display mode, as the hardware reference gives it for the console: in 240-line
 * modes the parity of the line drawn, so it changes every scanline, and 0 in the undisplayed lines
 * after VBlank; with 480 interlaced lines the field drawn, steady through a field's display. A loop
 * that polls GPUSTAT alone must see every change too, however the runtime runs such loops. */
#include "console_log.h"
#include "guest_hold.h"

static u32 line_bit(void) { return IO32(GP1) >> 31; }

static void display(u32 mode) {
    IO32(GP1) = 0x08000000u | mode;
    IO32(GP1) = 0x07000000u | 256u << 10 | 16u;
    IO32(GP1) = 0x06000000u | 0xC00u << 12 | 0x200u;
}

static void wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1)) {
    }
    IO32(I_STAT) = ~1u;
}

/* Changes of bit 31 from one VBlank to the next, sampled between I_STAT loads; a sample counts
 * only when no VBlank came before the load after it. */
static u32 changes_sampled(void) {
    u32 changes = 0, last = line_bit();
    for (;;) {
        const u32 now = line_bit();
        if (IO32(I_STAT) & 1) break;
        changes += now != last;
        last = now;
    }
    IO32(I_STAT) = ~1u;
    return changes;
}

/* The same, where each change is waited for by a loop that loads GPUSTAT alone. */
static u32 changes_waited(void) {
    u32 changes = 0, last = line_bit();
    while (!(IO32(I_STAT) & 1)) {
        while ((IO32(GP1) >> 31) == last) {
        }
        last ^= 1;
        ++changes;
    }
    IO32(I_STAT) = ~1u;
    return changes;
}

static int per_line(u32 changes) { return changes >= 200 && changes <= 280; }

int main(void) {
    IO32(I_MASK) = 0;
    IO32(GP1) = 0;
    display(0x01); /* 320 x 240, NTSC */
    wait_vblank();
    const u32 after_vblank = line_bit();
    wait_vblank();
    const u32 sampled = changes_sampled();
    wait_vblank();
    const u32 waited = changes_waited();
    mb_put(after_vblank); /* 0 */
    mb_put(sampled);      /* one a line: 239 */
    mb_put(waited);

    display(0x25); /* 320 x 480, interlaced */
    wait_vblank();
    const u32 fields = changes_sampled() + changes_sampled();
    mb_put(fields); /* 1: the odd field's display start */
    display(0x01);

    log_dec("gpustat 31 just after vblank with 240 lines", after_vblank);
    log_fact("gpustat 31 changes every line of a 240-line frame", per_line(sampled));
    log_fact("gpustat 31 polled alone changes every line of a 240-line frame", per_line(waited));
    log_dec("gpustat 31 changes over two 480-line fields", fields);
    guest_hold();
    return 0;
}
