// The menu host: the table of callbacks the in-game menu provider posts through, the provider's
// attach and detach, and the pause service that carries the posts out on the emulation thread.
#pragma once

#include <string>

#include "host/menus/menu_provider.h"

// Registers a provider before the attach (null clears it); 0 for a version other than 2.
int psx_menu_set_provider(const PsxMenuProvider* provider);
const PsxMenuProvider* psx_menu_provider();
// An opaque pointer a provider keeps for its disc operations; the host never reads it.
void psx_menu_set_disc_ops(const void* ops);
const void* psx_menu_disc_ops();

// Attaches the registered (or built-in) provider to the OpenGL window; nothing without OpenGL, in
// a headless run or with PSX_OVERLAY beginning with "0".
void dravik_overlay_setup(const char* program, const char* disc);
// Detaches it: no draw, sink or capture, the "overlay" pause popped, the fallback menu back.
void dravik_overlay_teardown();
int dravik_overlay_attached();

// The host table (version 2) and the callbacks behind it, for tests and the debug server.
extern const PsxMenuHost g_menu_host;
int mh_set_paused(int paused);
int mh_netplay_active();
void mh_video_get(PsxHostVideoSettings* out);
int mh_video_apply(const PsxHostVideoSettings* in);
int mh_mod_set(const char* mod, const char* feature, const char* option, const char* value);
void mh_reload_bindings();
void mh_request_exit(int kind);
// Leaves the game for the launcher (the menu's "Return to launcher"): a netplay match ends through
// its soft exit; otherwise the scheduler unwinds to start-up, which opens the launcher.
void host_return_to_launcher();
int mh_disc_insert(int disc);
int mh_state_slot_count();
int mh_state_available();
int mh_state_info(int slot, int64_t* mtime);
int mh_state_thumb(int slot, uint32_t* argb, int width, int height);
int mh_state_save(int slot);
int mh_state_load(int slot);
int mh_session_get(int id, int* out);
int mh_session_set(int id, int value);
int mh_session_enabled(int id);
// The restart bits of a requested record against the running and the start configuration
// (bit 31: refused online).
int mh_restart_bits(const PsxHostVideoSettings* requested);
// The running game's values as launcher settings (only the video, volume and player fields are
// written), and an edited record posted for the pause service; the restart bits of its video part.
// What the running game offers, for the menu's launcher pages: the psx profile reduced to the live
// choices, the recorded title and sidecar paths, the mounted disc, and the mod provider wrapped
// with the player settings package. The caller passes a zeroed record.
void mh_launcher_game_info(DravikLauncherCGameInfo* game);
void mh_launcher_settings_get(DravikLauncherCSettings* settings);
int mh_launcher_settings_apply(const DravikLauncherCSettings* settings);
// The running game's video with a record's choices: fullscreen on keeps the kind the game runs in.
PsxHostVideoSettings mh_launcher_video_request(const DravikLauncherCSettings& settings);
// The pause service's part: deadzones (limited to 0..100 %) and volume to the running game, saved
// to settings.toml only when one changed and never over a file that failed to parse; then the video.
// True when settings.toml was written.
bool mh_apply_launcher_settings_post(const DravikLauncherCSettings& settings);
// Reads the live video state and netplay into the snapshot the table answers from.
void mh_refresh_snapshot();
// Window scale from a window width: >= 1120 -> 4, 480.. -> (w + 160) / 320, below -> 1.
int mh_scale_from_width(int width);
// The last posted look values are forgotten (a new game session).
void ovl_look_posted_reset();

// Carries out the provider's posts; once per VBlank and every pass of the host pause loop.
void host_pause_service();
// Holds the guest while the host pause stack is not empty.
void host_pause_loop();
