// Weak stand-ins for the SIO's neighbours that have no owner yet: the frame-timing ring and the
// debug server's pad and card hooks.
#include "runtime/stubs/sio_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t) {}

KESTRIVEL_STUB uint16_t debug_server_update_poll(int, uint16_t buttons, int) { return buttons; }
KESTRIVEL_STUB void card_read_summary_record(int, int, int, uint8_t, uint8_t, const uint8_t*) {}
KESTRIVEL_STUB void card_data_writes_arm(uint8_t, int, uint8_t, uint8_t) {}
KESTRIVEL_STUB void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB uint32_t g_debug_current_func_addr = 0;
KESTRIVEL_STUB uint32_t g_debug_last_store_pc = 0;
