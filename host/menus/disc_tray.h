// The disc tray: the one place that changes the running game's disc, for the menus, the hotkeys,
// the debug server and the automatic swap. Emulation thread only.
#pragma once

#include <cstdint>

// Changes to disc `disc` of the roster (0 reinserts the current one): 0 ok, 1 no roster,
// 2 out of range, 3 netplay, 4 open failed. Origins: 1 menu, 2 hotkey_reinsert, 3 debug_select,
// 4 debug_reinsert, 5 debug_menu, 6 auto.
int psx_disc_tray_cycle(int disc, int origin);
int psx_disc_tray_disc_count();
// 1-based; 0 without a roster.
int psx_disc_tray_mounted_disc();
const char* psx_disc_tray_disc_path(int disc);
// The automatic swap, once per VBlank: the disc the game asks for and whether the request is
// pending; the change's result, or -1 when nothing was tried.
int psx_disc_tray_auto_poll(int requested, int pending);
// A new session: no automatic swap attempted and an empty event log.
void psx_disc_tray_reset_session();
// Called after a change to another disc: (ctx, disc, image path, 0); null removes it.
typedef void (*DiscTrayHostHook)(void* ctx, int disc, const char* path, int flags);
void psx_disc_tray_set_host_hook(DiscTrayHostHook hook, void* ctx);

struct DiscTrayEvent {
    uint64_t seq;
    uint64_t cycle;
    int32_t origin, requested, before, after, result, rewind_discarded;
};
constexpr int kDiscTrayLogEntries = 32;
// The events ever logged; ring gets the 32-entry log (slot = sequence mod 32).
uint64_t psx_disc_tray_log(const DiscTrayEvent** ring);
const char* psx_disc_tray_result_name(int code);
const char* psx_disc_tray_origin_name(int code);
