// Frame timing is not part of this build: no watchdog, no timeline, no presented-image ring and no
// cycle profile, so nothing is recorded and every ring is empty.
#include "render/frame_timing.h"

void starvation_watchdog_check() {}
void starvation_watchdog_heartbeat() {}
void starvation_ring_pc_sample() {}
void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                            uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void gpu_timeline_note(int, int, int) {}
int present_image_ring_get_rgb(int, uint8_t**, int*, int*) { return 0; }
int present_image_ring_get_sequence_rgb(int, uint8_t**, int*, int*, int*) { return 0; }
void present_image_ring_span(int* oldest, int* newest, int* count) {
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
    if (count) *count = 0;
}
void present_image_ring_sequence_span(int* oldest, int* newest) {
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
}
int present_image_ring_frozen() { return 0; }
int guest_cycle_profile_install() { return 0; }
