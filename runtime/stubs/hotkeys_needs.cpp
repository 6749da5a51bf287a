/*
 * Lets event and hotkey handling link without its neighbours: input events are reported as
 * unconsumed, rewind reads as disabled, and the menu, pause and mouse calls do nothing.
 */
#include "runtime/stubs/hotkeys_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB int psx_runtime_menu_open() { return 0; }
KESTRIVEL_STUB void savestate_menu_toggle(int) {}
KESTRIVEL_STUB int savestate_submit_slot(int, int) { return 0; }
KESTRIVEL_STUB int psx_disc_tray_cycle(int, int) { return 1; }
KESTRIVEL_STUB bool psx_host_input_sink_dispatch(const SDL_Event*) { return false; }
KESTRIVEL_STUB void host_pause_service() {}
KESTRIVEL_STUB bool g_rewind_enabled = false;
KESTRIVEL_STUB bool psx_local_mouse_event(const SDL_Event*) { return false; }
KESTRIVEL_STUB void psx_local_mouse_reset() {}
