// The launcher window's state: one plain record built from the host's game information, read by
// the pages every frame and changed only through the launcher_model_* operations.
#pragma once

#include <cstdint>

#include "launcher/launcher_game_info.h"

struct LauncherSystemProfile;

// The host's netplay-context callback: told 1 when the launcher enters its netplay pages, 0 when
// it leaves them for the dashboard.
typedef void (*DravikLauncherCSetNetplayContextFn)(int active);

struct LauncherModel {
    // Game identity
    const char* title;
    const char* region;
    const char* platform_name;
    const char* rom_config_name;
    // Folders
    char user_dir[512];
    // Offered switches and hooks
    bool netplay_available;
    bool netplay_announced;
    bool netplay_list_requested;
    bool start_from_available;
    DravikLauncherCSetNetplayContextFn set_netplay_context;
    // Players and profile
    int32_t players;
    const LauncherSystemProfile* profile;
    // Media
    char rom_path[512];
    // Discs
    const DravikLauncherCDisc* discs;
    int32_t disc_count;
    int32_t disc_selected;
    // View state
    bool snes_platform;
    int32_t view;
    int32_t outcome;  // 0 running, 1 play, 2 closed, 3 play after a relaunch, 4 hand-off
    int32_t config_player;
    int32_t player_tab;
    int32_t card_tab;
    bool restore_confirm_open;
    bool has_defaults;
    // Start-from
    int32_t start_count;
    int32_t start_selected;
    // Mods
    int32_t mod_selected;
    // Hand-off and relaunch
    bool handoff_request;
    char relaunch_exe[512];
    // Binding labels
    char hotkey_text[27][260];
};

// Views 0..9; values outside are ignored. Entering a netplay page tells the host once, the
// dashboard tells it again when it was told.
void launcher_model_set_view(LauncherModel* model, int view);
// The controller page of a player (0..7).
void launcher_model_open_config(LauncherModel* model, int player);
// The scroll change (positive down) that brings the row [top, bottom], widened by margin, into view.
float launcher_model_scroll_into_view(float top, float bottom, float view_top, float view_bottom, float margin);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);

// Names by number: views 0..7, hotkeys 0..26, generic buttons 0..11; "?" otherwise.
const char* launcher_view_name(int i);
const char* launcher_hotkey_name(int i);
const char* launcher_button_name(int i);
// The player's sentence for a netplay start refusal, or null for codes without one.
const char* launcher_model_relay_error_text(const char* code, int flag);
