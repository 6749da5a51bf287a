// The in-game menus and overlays as the host frame, the hotkeys, the pads and the OSD ask them.
#pragma once

#include <cstdint>

union SDL_Event;

// ---- the runtime menu ----
// Opens the runtime menu; 0 when there is none (or netplay is active).
int psx_runtime_menu_open();
int psx_runtime_menu_is_open();

// ---- the save-state menu ----
extern bool savestate_menu_open;
void savestate_menu_toggle(int key);

// ---- the host pause stack and the disc tray ----
// Pushes a named pause (the name must outlive it; null is stored as "host"); 0 when the refuse
// probe refuses it or 8 are pushed.
int psx_host_pause_push(const char* name);
// Pops the newest pause, whoever pushed it.
void psx_host_pause_pop();
// Pauses in force; 0 means the guest runs.
int psx_host_pause_depth();
// The newest pause's name, null when none.
const char* psx_host_pause_reason();
// A probe that refuses pushes when it answers non-zero; null removes it.
void psx_host_pause_set_refuse_probe(int (*probe)(const char* name));
// Carries out what the menus asked for since the last frame.
void host_pause_service();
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

// ---- overlay hooks ----
// true when an installed input sink consumed the event.
bool psx_host_input_sink_dispatch(const SDL_Event* event);
// Whether a host UI captures keyboard and mouse input (game input then reads neutral).
int psx_host_ui_capture_active();
