// The starvation watchdog and its ring are not part of this build: every call does nothing and the
// ring stays empty.
#include "render/frame_timing.h"

void starvation_watchdog_check() {}
void starvation_watchdog_heartbeat() {}
void starvation_ring_pc_sample() {}
void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                            uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void starvation_ring_reset() {}
uint64_t starvation_ring_total() { return 0; }
int starvation_ring_get(uint64_t, StarvationRecord*) { return 0; }
