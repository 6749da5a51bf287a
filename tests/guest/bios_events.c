/* Kernel events through the bundled backend: a VBlank event polled with TestEvent, and a callback
 * event whose handler the kernel's DeliverEvent calls from the interrupt handler. */
#include "guest.h"

#define CLASS_VBLANK 0xF2000003
#define SPEC_INT 0x0002
#define MODE_CALL 0x1000
#define MODE_READY 0x2000

static volatile u32 callbacks;

static void on_vblank(void) { callbacks++; }

int main(void) {
    int ready = bios_b0(0x08, CLASS_VBLANK, SPEC_INT, MODE_READY, 0); /* OpenEvent */
    int call = bios_b0(0x08, CLASS_VBLANK, SPEC_INT, MODE_CALL, (int)on_vblank);
    mb_put(ready);
    mb_put(call);
    mb_put(bios_b0(0x0C, ready)); /* EnableEvent */
    bios_b0(0x0C, call);
    mb_put(bios_b0(0x0B, ready)); /* TestEvent before any VBlank: 0 */
    IO32(I_STAT) = 0;
    IO32(I_MASK) = 1; /* VBlank */
    u32 polls = 0;
    while (!bios_b0(0x0B, ready) && polls < 10000000) polls++;
    mb_put(polls < 10000000);  /* the event became ready */
    mb_put(bios_b0(0x0B, ready)); /* consumed: 0 */
    IO32(I_MASK) = 0;
    mb_put(callbacks != 0);
    mb_put(bios_b0(0x09, ready)); /* CloseEvent */
    mb_put(bios_b0(0x09, call));
    return 0;
}
