// The in-game menus and overlays as the host frame, the hotkeys, the pads and the OSD ask them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/video/video_settings.h"

union SDL_Event;
struct DravikRuntimeUi;

// ---- the fallback game menu ----
// The host's side of the game menu's settings: ids 0 fullscreen mode (0..2), 1 window scale (1..4),
// 2 volume (0..100).
struct PsxRuntimeMenuHost {
    void* context;
    int (*get)(void* context, int id, int* out);
    int (*set)(void* context, int id, int value);
    int (*enabled)(void* context, int id);
};
// Installs the host when it has get and set; otherwise forgets any host. Takes effect at the next init.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host);
// Builds the menu afresh for the session's disc roster; its model, or null.
DravikRuntimeUi* psx_runtime_menu_init();
// Opens the game menu; 0 when there is none, it is switched off or netplay is active.
int psx_runtime_menu_open();
int psx_runtime_menu_is_open();
void psx_runtime_menu_close();
// Selects disc n of the roster in the open menu (refused during netplay); 1 when selected.
int psx_runtime_menu_select_disc(int n);
// Inserts the selected disc, closing the menu on success; 1 on success.
int psx_runtime_menu_insert();
// One navigation input (0 menu, 1 back, 2 up, 3 down, 4 left, 5 right, 6 accept); larger codes are
// ignored. repeat nonzero for a held repeat.
void psx_runtime_menu_input(int button, int repeat);
// The disc selected in the menu.
int psx_runtime_menu_selected_disc();
// The menu's model; null when there is no menu.
DravikRuntimeUi* psx_runtime_menu_model();
// Off closes the menu and keeps it closed (another menu provider owns the game menu).
void psx_runtime_menu_set_fallback_enabled(int on);
// The status line while it shows, in full; "" otherwise.
const char* psx_runtime_menu_status();
// While the menu is open, shows a message in its status line; 1 when it did.
int psx_runtime_menu_show_message(const char* text);
// The open menu drawn into a 640x480 ARGB8888 image private to the calling thread; 0 when closed.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height);

// ---- the save-state menu ----
// The menu is open (set by the host's save-state menu, read by the input layers and tools).
extern bool savestate_menu_open;
// The panel: display state set by the host's save-state menu, drawn into a 640x480 image.
void psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed();
// Stores up to 95 characters; 0 when unchanged, else the stored length.
int psx_savestate_menu_set_notice(const char* text);
void psx_savestate_menu_set_replays(int on);
void psx_savestate_menu_set_runtime_settings(int open, int route_available, int route_swapped);
void psx_savestate_menu_set_runtime_ui(DravikRuntimeUi* ui);
void psx_savestate_menu_note_runtime_changed();
int psx_savestate_menu_needs_present();
int psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable);
// The hotkey labels the panels show ("F7", "F1", "F6" when null or empty).
void psx_savestate_menu_set_key_labels(const char* save_state_menu, const char* runtime_menu, const char* swap_ports);
// The panel image (a copy private to the calling thread); 0 with null, 0, 0 while nothing is open.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The image the presenters lay over the game: the game menu's when it is open, else the panel's.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// 1 while either menu is open, so held frames keep presenting.
int psx_host_menu_needs_present();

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

// ---- overlay hooks ----
// A layer drawn over the presented picture (width, height in pixels), on the presenting thread.
typedef void (*PsxHostDrawFn)(int width, int height, void* user);
// Replaces the overlay draw callback (null removes it); waits until no draw runs the old one,
// except when called from inside a draw on this thread.
void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* user);
int psx_host_overlay_has_draw();
void psx_host_overlay_draw(int width, int height);
// Replaces the HUD callback; 0 when the old one runs nowhere any more, 1 when called from inside
// it (the caller defers releasing it).
int psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* user);
void psx_host_hud_draw(int width, int height);
// The sink sees every SDL event first; non-zero from it consumes the event.
typedef int (*PsxHostInputSinkFn)(const SDL_Event* event, void* user);
void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* user);
// true when an installed input sink consumed the event.
bool psx_host_input_sink_dispatch(const SDL_Event* event);
void psx_host_set_ui_capture(int on);
// Whether a host UI captures keyboard and mouse input (game input then reads neutral).
int psx_host_ui_capture_active();

// ---- video change classification ----
// Live bits: 1 window mode, 0x40 frame generation, 0x80 internal resolution or supersampling,
// 0x100 vsync. Restart bits: 1 renderer, 2 scale, 4 render or present thread; the backend form
// adds 2 for a resolution change when the renderer cannot rescale live. 0 for a null record.
int psx_host_video_live_changes(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested);
int psx_host_video_restart_bits(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested);
int psx_host_video_restart_bits_backend(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested,
                                        int live_resolution);

// ---- command line and relaunch ----
// arg quoted for the Windows command-line parser into buf (truncated like snprintf; null buf
// measures); the full quoted length.
size_t psx_win_cmdline_quote(const char* arg, char* buf, size_t size);
// Every argument quoted, joined by spaces; the caller frees it. Null without memory.
char* psx_win_cmdline_join(int argc, const char* const* argv);
// The arguments a relaunch passes: this process's own (the caller's argv when they cannot be
// read), then the extra ones.
std::vector<std::string> psx_relaunch_arguments(int count, const char* const* argv, const char* const* extra,
                                                int extra_count);
// Starts this program again with those arguments and the environment, then ends this process
// with 0; returns 0 (errno set) only on failure.
int psx_relaunch_self_with(int count, const char* const* argv, const char* const* extra, int extra_count);
int psx_relaunch_self(int count, const char* const* argv);
