// Weak stand-ins for the CD-ROM controller's neighbours: no trace context, no netplay.
#include "runtime/stubs/cdrom_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB uint64_t s_frame_count = 0;
KESTRIVEL_STUB uint32_t g_debug_current_func_addr = 0;
KESTRIVEL_STUB uint32_t g_debug_last_store_pc = 0;
KESTRIVEL_STUB uint32_t debug_guest_ra() { return 0; }
KESTRIVEL_STUB void event_ring_record(uint32_t, uint32_t) {}
KESTRIVEL_STUB void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}

KESTRIVEL_STUB int psx_netplay_cd_bisect_active() { return 0; }
KESTRIVEL_STUB uint32_t psx_netplay_sim_tick() { return 0; }
KESTRIVEL_STUB int psx_netplay_is_resimulating() { return 0; }
