// Weak stand-ins for the SIO's neighbours: an idle clock and interrupt controller, an empty
// debug server.
#include "runtime/stubs/sio_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB uint64_t psx_get_cycle_count() { return 0; }
KESTRIVEL_STUB void psx_irq_raise(uint32_t line, uint32_t) { g_core_i_stat |= 1u << line; }
KESTRIVEL_STUB uint32_t g_core_i_stat = 0;
KESTRIVEL_STUB uint32_t g_core_i_mask = 0;
KESTRIVEL_STUB uint32_t psx_read_byte(uint32_t) { return 0; }
KESTRIVEL_STUB uint32_t memory_get_sr() { return 0; }
KESTRIVEL_STUB uint32_t psx_get_in_exception() { return 0; }

KESTRIVEL_STUB void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB uint32_t g_psx_render_pass_active = 0;

KESTRIVEL_STUB void debug_server_poll() {}
KESTRIVEL_STUB uint16_t debug_server_update_poll(int, uint16_t buttons, int) { return buttons; }
KESTRIVEL_STUB void card_read_summary_record(int, int, int, uint8_t, uint8_t, const uint8_t*) {}
KESTRIVEL_STUB void card_data_writes_arm(uint8_t, int, uint8_t, uint8_t) {}
KESTRIVEL_STUB void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB uint32_t g_debug_current_func_addr = 0;
KESTRIVEL_STUB uint32_t g_debug_last_store_pc = 0;
