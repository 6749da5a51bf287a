/*
 * Answers debug queries as if nothing had been recorded: image lookups return 0 and leave their
 * outputs unwritten, while the span calls write zeros through each non-null pointer.
 */
#include "runtime/stubs/debug_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB void starvation_watchdog_heartbeat() {}
KESTRIVEL_STUB uint32_t g_psx_last_fn_entry = 0;
KESTRIVEL_STUB int guest_cycle_profile_install() { return 4096; }
KESTRIVEL_STUB uint64_t psx_segment_miss_total() { return 0; }
KESTRIVEL_STUB int psx_unknown_dispatch_unique_count() { return 0; }
KESTRIVEL_STUB void pgxp_set_trace_sources(const uint32_t*, const uint64_t*) {}
KESTRIVEL_STUB int present_image_ring_get_rgb(int, uint8_t**, int*, int*) { return 0; }
KESTRIVEL_STUB int present_image_ring_get_sequence_rgb(int, uint8_t**, int*, int*, int*) { return 0; }
// Zeroing the outputs gives the caller a defined empty range; count tells it apart from a ring
// holding only frame 0.
KESTRIVEL_STUB void present_image_ring_span(int* oldest, int* newest, int* count) {
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
    if (count) *count = 0;
}
KESTRIVEL_STUB void present_image_ring_sequence_span(int* oldest, int* newest) {
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
}
KESTRIVEL_STUB int present_image_ring_frozen() { return 0; }
