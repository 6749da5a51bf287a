#include "runtime/stubs/audio_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB int host_volume_get() { return 100; }
KESTRIVEL_STUB int psx_netplay_active() { return 0; }
KESTRIVEL_STUB int replay_session_state() { return 0; }
KESTRIVEL_STUB bool selfcheck_input_locked() { return false; }
KESTRIVEL_STUB bool input_route_session_preserves_ports_on_refresh() { return false; }
KESTRIVEL_STUB bool input_route_session_recording() { return false; }
KESTRIVEL_STUB int mod_pad_transform_initial_type(int) { return -1; }
KESTRIVEL_STUB bool mod_controller_source_present(int) { return false; }
KESTRIVEL_STUB bool psx_start_consumer_enabled() { return false; }
KESTRIVEL_STUB void local_mouse_policy_reset() {}
KESTRIVEL_STUB bool savestate_menu_open = false;
KESTRIVEL_STUB int psx_runtime_menu_is_open() { return 0; }
KESTRIVEL_STUB int rewind_view_is_open() { return 0; }
KESTRIVEL_STUB int savestate_input_guard_active() { return 0; }
KESTRIVEL_STUB void host_osd_push(const char*, int) {}
