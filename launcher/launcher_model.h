// The launcher window's state: one plain record built from the host's game information, read by
// the pages every frame and changed only through the launcher_model_* operations.
#pragma once

#include <cstdint>

#include "launcher/launcher_game_info.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_settings.h"

struct LauncherSystemProfile;

// A connected gamepad as the launcher's input poll reports it.
struct LauncherPad {
    int32_t joystick_id;  // non-zero: the input layer offsets the platform's ids, which start at 0
    char name[64];        // "Gamepad" when the platform reports none
    char guid[40];        // the joystick GUID text, possibly empty
};

struct LauncherModel {
    // Game identity
    const char* title;
    const char* region;
    const char* platform_name;
    const char* rom_config_name;  // the remembered-image file, "rom.cfg" by default
    const char* media_noun;
    // Folders
    char user_dir[512];
    // Offered switches and hooks
    bool netplay_available;
    bool netplay_announced;
    bool netplay_list_requested;
    bool start_from_available;
    DravikLauncherCSetNetplayContextFn set_netplay_context;
    const char* const* netplay_views;
    int32_t netplay_view_count;  // 0..16
    DravikLauncherCNetplayCallbacks* netplay;
    DravikLauncherCModProvider* mod_provider;
    // Assist tools
    int32_t assist_count;       // 0..16
    int32_t assist_chord_slot;  // -1 none
    int32_t fast_forward_min, fast_forward_max, fast_forward_step;
    // Offered rows, copied from the game information as 0/1
    bool offer_rom_patch, offer_scaling_filter, offer_frame_blend, offer_run_ahead, offer_record_replay;
    bool offer_adaptive_view, offer_window_size, offer_supersampling, offer_screen_kind, offer_texture_filter;
    bool offer_fmv_filter, offer_frame_interpolation, offer_vsync, offer_vrr, offer_deadzone, offer_mouse;
    bool offer_motion, offer_analog, offer_pad_mode_choice, offer_negcon_mode;
    int32_t locked_pad_mode;
    int32_t aspect_mask;  // bit 0 4:3, bit 1 16:9, bit 2 21:9
    // Host lists
    int32_t aspect_label_count, display_layout_count, language_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    int32_t assist_key_defaults[16], assist_pad_defaults[16];
    // Players and profile
    int32_t players;
    const LauncherSystemProfile* profile;
    // Media
    char rom_path[512];
    // Discs
    const DravikLauncherCDisc* discs;
    int32_t disc_count;
    int32_t disc_selected;
    // The host's game information, kept for the rows' gates and lists while the launcher runs
    const DravikLauncherCGameInfo* game;
    // Settings: the working copy, and the host's defaults for restoring them
    DravikLauncherCSettings settings;
    DravikLauncherCSettings defaults;
    // View state
    bool snes_platform;
    int32_t view;
    int32_t outcome;  // 0 running, 1 play, 2 closed, 3 play after a relaunch, 4 hand-off
    int32_t config_player;
    int32_t player_tab;
    int32_t card_tab;
    bool restore_confirm_open;
    bool skip_confirm_open;
    bool has_defaults;
    // Start-from
    int32_t start_count;
    int32_t start_selected;
    // Netplay text buffers, handed to the netplay callbacks when a room is created
    char lobby_name[64];
    char lobby_address[256];
    char room_title[96];
    char host_port[8];
    char public_address[64];
    char join_address[64];
    char join_port[8];
    int32_t input_delay;
    int32_t input_prediction;
    bool rollback;
    int32_t room_players;
    // Input devices
    int32_t pad_device[8];  // connected-gamepad instance per player
    char pad_display_name[8][64];
    char pad_guid[8][40];  // the chosen pad's SDL joystick GUID text, empty for none
    // Mods
    int32_t mod_selected;
    // Hand-off and relaunch
    bool handoff_request;
    char relaunch_exe[512];
    // Binding labels
    char key_label[8][24][32];
    char alt_key_label[8][24][32];
    char pad_label[8][24][32];
    char alt_pad_label[8][24][32];
    char hotkey_text[27][260];
};

// Builds the model from the host's settings and game information (either may be null) and the
// host's image path (may be null); out-of-range settings are normalised.
void launcher_model_init(LauncherModel* model, const DravikLauncherCSettings* settings,
                         const DravikLauncherCGameInfo* game, const char* image_path);
// Copies the working settings into settings_out (when given).
void launcher_model_commit(const LauncherModel* model, DravikLauncherCSettings* settings_out);
// Keeps the renderer choice inside the host's list (the first "OpenGL" entry otherwise).
void launcher_model_apply_renderer_settings(LauncherModel* model);
// user_dir ("" without a model) and whether the start-from list applies (0 without a model).
const char* launcher_model_user_dir(const LauncherModel* model);
int launcher_model_start_from_available(const LauncherModel* model);
// The image to boot: the selected disc's path, else the chosen image ("" for none).
const char* launcher_model_effective_rom_path(const LauncherModel* model);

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
// Applies the host's defaults (keeping the current record_replay) and closes the confirmation.
void launcher_model_restore_defaults(LauncherModel* model);
// Exchanges the per-player data of seats 0 and 1.
void swap_seats_0_1(LauncherModel* model);
// Sets a player's input source (0 none, 1 keyboard, 2 gamepad, 3 PS1 mouse where offered); a
// gamepad also takes its joystick id, display name ("Gamepad" for null) and GUID text.
// Player tabs shown, 1..8: the title's players, two on the PS1 profile while the multitap is off,
// and a second seat for a one-player title whose seat 0 or 1 uses the PS1 Mouse.
int launcher_model_visible_player_count(const LauncherModel* model);
void launcher_model_set_source(LauncherModel* model, int player, int source, int joystick_id, const char* name,
                               const char* guid);

// Names by number: views 0..7, hotkeys 0..26, generic buttons 0..11; "?" otherwise.
const char* launcher_view_name(int i);
const char* launcher_hotkey_name(int i);
const char* launcher_button_name(int i);
// The player's sentence for a netplay start refusal, or null for codes without one.
const char* launcher_model_relay_error_text(const char* code, int flag);
