/* Waiting for a CD-ROM interrupt while the cycle meter keeps counting, so that its 16-bit counter
 * never wraps unseen during a long wait. */
#ifndef CDROM_TIMED_H
#define CDROM_TIMED_H
#include "cdrom_guest.h"
#include "cycle_meter.h"

/* The cycles from meter_start until the next interrupt flag, which is then acknowledged; a type
 * other than want counts an error. */
static inline u32 cd_timed_flag(u32 want, u32* errors) {
    IO8(CD_INDEX) = 1;
    u32 f;
    while (!(f = IO8(CD_R3) & 7)) (void)meter_read();
    const u32 t = meter_read();
    if (f != want) ++*errors;
    drain_and_ack();
    return t;
}

#endif
