// The in-game menus and overlays as the host frame, the hotkeys, the pads and the OSD ask them.
#pragma once

#include <cstdint>

union SDL_Event;
struct DravikRuntimeUi;

// ---- the runtime menu ----
// Opens the runtime menu; 0 when there is none (or netplay is active).
int psx_runtime_menu_open();
int psx_runtime_menu_is_open();
void psx_runtime_menu_close();
// Selects disc n of the roster in the menu (refused during netplay); 1 when selected.
int psx_runtime_menu_select_disc(int n);
// Inserts the selected disc, closing the menu on success; 1 on success.
int psx_runtime_menu_insert();
// One navigation input (codes 0 to 6), repeat nonzero for a held repeat.
void psx_runtime_menu_input(int button, int repeat);
// The disc selected in the menu.
int psx_runtime_menu_selected_disc();
// The menu's model; null when there is no menu.
DravikRuntimeUi* psx_runtime_menu_model();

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

// ---- overlay hooks ----
// true when an installed input sink consumed the event.
bool psx_host_input_sink_dispatch(const SDL_Event* event);
// Whether a host UI captures keyboard and mouse input (game input then reads neutral).
int psx_host_ui_capture_active();
