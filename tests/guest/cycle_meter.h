/* A cycle meter on root counter 2 at the system clock: the 16-bit counter is read often enough
 * (every read well under 65,536 cycles apart) that its wraps add up into a 32-bit count. */
#ifndef CYCLE_METER_H
#define CYCLE_METER_H
#include "guest.h"


static u32 meter_last, meter_total;

static inline void meter_start(void) {
    IO32(T2_MODE) = 0;
    meter_last = IO32(T2_COUNT) & 0xFFFFu;
    meter_total = 0;
}

/* The cycles since meter_start. */
static inline u32 meter_read(void) {
    u32 v = IO32(T2_COUNT) & 0xFFFFu;
    meter_total += (v - meter_last) & 0xFFFFu;
    meter_last = v;
    return meter_total;
}

#endif
