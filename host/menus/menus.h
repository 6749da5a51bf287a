// The in-game menus and overlays as the host frame, the hotkeys, the pads and the OSD ask them.
#pragma once

union SDL_Event;

// ---- the runtime menu ----
// Opens the runtime menu; 0 when there is none (or netplay is active).
int psx_runtime_menu_open();
int psx_runtime_menu_is_open();

// ---- the save-state menu ----
extern bool savestate_menu_open;
void savestate_menu_toggle(int key);
// The slot the menu points at.
int savestate_menu_slot();
// 1 while save states are unavailable (the menu then shows the reason).
int savestate_menu_unavailable();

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
// 2 out of range, 3 netplay, 4 open failed.
int psx_disc_tray_cycle(int disc, int origin);

// ---- overlay hooks ----
// true when an installed input sink consumed the event.
bool psx_host_input_sink_dispatch(const SDL_Event* event);
// Whether a host UI captures keyboard and mouse input (game input then reads neutral).
int psx_host_ui_capture_active();
