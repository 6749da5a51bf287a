#include "runtime/stubs/session_needs.h"

#include <cstdio>

#include "psx/stub.h"

KESTRIVEL_STUB int psx_bios_module_supported(const char*) { return 0; }
KESTRIVEL_STUB const char* psx_bios_module_known_id(uint32_t, uint32_t) { return nullptr; }
KESTRIVEL_STUB int psx_bios_module_is_cached(const char*, const char*) { return 0; }
KESTRIVEL_STUB const PsxBiosBackend* psx_bios_module_acquire(const char*, const char*, int, char* err,
                                                             uint32_t err_size) {
    if (err && err_size) std::snprintf(err, err_size, "BIOS modules cannot be built on this platform");
    return nullptr;
}

KESTRIVEL_STUB void host_volume_set(int) {}
KESTRIVEL_STUB void psx_crash_trace_note_settings(int, int, int) {}
// Input-route playback is not built: no route is admitted.
KESTRIVEL_STUB int input_route_session_admit(const char*) { return 0; }
KESTRIVEL_STUB void freeze_heartbeat_start(const char*) {}
KESTRIVEL_STUB void text_xlate_init(const char*, const char*) {}
KESTRIVEL_STUB int psx_kernel_bless_table_fits(uint32_t* rows, uint32_t* capacity) {
    if (rows) *rows = 0;
    if (capacity) *capacity = 0;
    return 1;
}

// Save states are not built: a requested load cannot be staged.
KESTRIVEL_STUB int savestate_request_load(int) { return 0; }
KESTRIVEL_STUB bool begin_session_mod_state(bool) { return true; }

KESTRIVEL_STUB int input_route_session_boundary() { return -1; }
KESTRIVEL_STUB int input_route_session_release_override() { return -1; }
// Host events are not read: the window's events stay queued until their owner exists.
