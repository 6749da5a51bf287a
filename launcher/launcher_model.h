// The launcher window's state: one plain record built from the host's game information, read by
// the pages every frame and changed only through the launcher_model_* operations.
#pragma once

#include <cstdint>

#include "launcher/contracts/launcher_card_service.h"
#include "launcher/contracts/launcher_game_info.h"
#include "launcher/contracts/launcher_mod_provider.h"
#include "launcher/contracts/launcher_settings.h"
#include "launcher/launcher_model_cards.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_start_from.h"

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
    // The window width and aspect the host gave, and whether that width is the game's own.
    int32_t window_width_given, window_aspect_given;
    bool window_width_own;
    // Host lists
    int32_t aspect_label_count, display_layout_count, language_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const DravikLauncherCRendererId* renderer_ids;  // with ids the choice is named, `renderer_count` entries
    int32_t renderer_id_count;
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
    LauncherStartEntry start_entries[48];
    int32_t start_count;
    int32_t start_selected;  // -1 power on
    LauncherStartScanInfo start_scan_info;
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
    // Players: offers from the game information and the model's display switches
    bool offer_mouse_source, offer_guncon_source, offer_zapper, offer_bind_editing, controllers_hidden;
    bool binds_hidden;  // the controller page shows no binding card
    bool zapper_mouse, zapper_crosshair;
    // Controller paks (ports 0..3) and the solar sensor, from the game information
    int32_t pak_ports;
    DravikLauncherCTpakInspectFn tpak_inspect;
    bool tpak_cart_known[4];
    DravikLauncherCTpakInfo tpak_cart[4];
    bool offer_solar;
    // Capture (cleared at init)
    bool capture_active;
    int32_t capture_index;  // button 0..23 or assist slot
    int32_t capture_alt;    // 0 primary slot, 1 alternate
    bool capture_pad;
    bool capture_await_release;  // a map-all pad step waits for the pad to come to rest
    bool map_all_active;
    bool map_all_pad;
    int32_t map_all_step;  // 0..23
    bool capture_accepts_mouse;
    bool camera_capture;
    int32_t camera_index;  // 0..11
    char camera_key_label[12][32];
    bool assist_capture;
    bool hotkey_capture;
    int32_t hotkey_index;  // 0..26
    int32_t hotkey_slot;
    // Memory cards and console media rows
    DravikLauncherCMemcardInspectFn memcard_inspect;
    const DravikCardServiceApi* card_service;  // null: the memory-card manager is not offered
    int32_t memcard_slots;  // the host's card slots, 0 or less: no limit
    uint16_t card_used_mask[2];
    bool card_fresh[2], card_present[2], card_inspected[2];
    bool offer_virtual_stylus;
    const char* password_save_path;
    const char* password_text_path;
    int32_t password_min_size;
    int32_t password_record_offset;
    char password_text[128];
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
    // Image verification: the cartridge verdict, or the copy of the host's disc verification
    char rom_file_name[128];  // "(none)" when nothing is selected
    char rom_size_text[48];   // "--" when unknown
    bool rom_loaded;
    bool rom_crc_match, rom_sha256_match, rom_sha1_match;
    int32_t rom_verdict;  // 0 not evaluated, 1 verified ... 6 unreadable
    char rom_sha256_hex[65];
    char rom_sha1_hex[41];
    char rom_crc_hex[9];
    char rom_identified_as[128];
    char rom_verdict_text[1024];
    char disc_serial[16];
    char disc_region[8];
    bool disc_identified;
    int32_t disc_status;  // 0 nothing known, 1 accepted, 2 accepted with a warning, 3 refused
    int32_t disc_track_count;
    int32_t disc_identity_ready;
    char disc_identity[65];
    char disc_identity_note[160];
    int32_t disc_serial_check;  // 2: the disc carries another serial
    char disc_expected_serial[96];
    bool regional_handoff;  // another regional build must run the chosen disc
    // Disc selection
    char disc_paths[8][512];  // the player's choice per entry; empty: the entry's default path
    char disc_label_text[8][32];
    bool rom_locked;
    bool disc_refused_by_setup;
    char disc_note_shown[259];
    char handed_disc_note[320];  // a disc handed to the launcher and refused: which and why
    int32_t disc_note_reveal_frames;
    // Start-from entries as the disc choice sees them, filled with start_count: kind (1 save
    // state, 2 replay) and the disc number a save state names (0 none)
    int32_t start_entry_kind[48];
    int32_t start_entry_disc[48];
    // BIOS choice
    bool title_uses_bios;
    const char* bios_required_label;
    bool bios_ok, bios_warning, bios_needs_prepare, bios_bundled_ok, bios_builtin, bios_refused;
    bool bios_confirm_open, bios_revert_pending, bios_regen_from_setup, bios_play_prompt_open;
    char bios_status_text[256];
    char bios_pending_path[512];
    char bios_previous_path[512];
    // Background job
    bool job_running;
    float job_pulse;
    float job_progress;  // -1 unknown
    char job_title[128];
    char job_status_text[256];
    char setup_error_text[640];
    char setup_error_shown[640];
    int32_t setup_error_reveal_frames;
    char mod_import_status[256];
    char product_build_path[512];
    bool setup_build_done;
    bool pgo_confirm_open, fmv_timing_confirm_open;
    // Setup wizard and launch
    bool offer_setup;
    bool setup_open;
    bool setup_disc_gone;  // opened because the disc chosen before is not where it was
    int32_t setup_step;  // 0 build tools, 1 BIOS and disc
    bool setup_requires_build;
    bool offer_toolchain, toolchain_auto_download, toolchain_ready, toolchain_update_offered, toolchain_update_skipped;
    char toolchain_zip_path[512];
    char toolchain_installed_version[64];
    char toolchain_latest_version[64];
    int32_t launch_state;  // 0 idle, 1 requested, 2 announced, 3 launching
    // Launch and Play as the frame and footer use them
    bool in_game;  // opened over a running game
    char mods_notice[256];
    // Netplay state the footer's lobby actions set
    int32_t netplay_mode;  // 1 LAN or direct address, 2 signed in
    char netplay_status[200];
    // How the lobby match the launcher came back from ended, where no room shows it.
    char match_end_note[256];
    bool lan_lobby, host_over_lan;
    char lan_host[96];  // the joined LAN room's address without "lan:"
    char lobby_password[64];
    char lobby_title[96];
    int32_t selected_lobby;
    bool host_lobby_open, network_settings_open, join_direct_open, automatch_open, name_prompt_open;
    char name_edit[64];
    char name_error[128];
    // Netplay pages: the name, host, join, report and room modals, the local addresses offered for
    // hosting, the chat panels and the room's match settings
    bool np_name_prompted;
    char np_host_error[128];
    int32_t np_host_max_players;  // 2..8
    char np_preferred_ip[64];
    int32_t np_local_addr_count;  // 0..8
    struct {
        char address[64];
        char label[64];
    } np_local_addrs[8];
    bool np_join_password_open;
    bool np_moderation_open;
    bool np_match_found_shown;
    bool np_report_open;
    char np_report_msg_id[40];
    char np_report_sender[64];
    int32_t np_report_reason;
    char np_report_note[512];
    char np_report_error[160];
    bool np_settings_open, np_mods_open;
    bool np_manual_delay, np_manual_prediction;
    bool np_force_input_relay, np_force_turn;
    bool np_relay_via_router;  // a hosted match's guests reach it through a router mapping, not ICE
    int32_t np_lan_scan_first, np_lan_scan_last;  // the ports a LAN scan asks; 0 for the usual ones
    char np_settings_note[480];  // a line of the network settings file the scans could not take, for the LAN page
    // The LAN page's scan port fields (filled from the range in force when first drawn) and why the
    // range in them was refused.
    bool np_lan_edit_ready;
    int32_t np_lan_edit_first, np_lan_edit_last;
    char np_lan_ports_error[200];
    char np_public_ip[64];
    bool np_public_ip_fetched;
    char np_relay_status[200];
    struct NetplayChatBuffer {
        char edit[256];
        uint32_t last_serial;
        bool refocus;
    } np_server_chat, np_lobby_chat;
};

// Builds the model from the host's settings and game information (either may be null) and the
// host's image path (may be null); out-of-range settings are normalised.
void launcher_model_init(LauncherModel* model, const DravikLauncherCSettings* settings,
                         const DravikLauncherCGameInfo* game, const char* image_path);
// Copies the working settings into settings_out (when given).
void launcher_model_commit(const LauncherModel* model, DravikLauncherCSettings* settings_out);
// user_dir ("" without a model) and whether the start-from list applies (0 without a model).
const char* launcher_model_user_dir(const LauncherModel* model);
int launcher_model_start_from_available(const LauncherModel* model);
// The start-from list the scan hands over (at most 48 entries kept; the selection goes back to
// power on), and its reading while the list applies.
void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int count,
                                      const LauncherStartScanInfo* info);
int launcher_model_start_count(const LauncherModel* model);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int i);
int launcher_model_start_selected(const LauncherModel* model);
// 1 with the slot of a selected save state, 2 with the path of a selected replay, else 0.
int launcher_model_start_handover(const LauncherModel* model, int* slot_out, const char** path_out);
// The image to boot: the chosen image, else the selected disc's path ("" for none).
const char* launcher_model_effective_rom_path(const LauncherModel* model);

// True when no ROM patch is switched on: this build makes no patched copy.
bool launcher_model_prepare_rom_patch(LauncherModel* model);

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

// Names by number: views 0..7, hotkeys 0..26, generic buttons 0..11; "?" otherwise.
const char* launcher_view_name(int i);
const char* launcher_hotkey_name(int i);
const char* launcher_button_name(int i);
// The player's sentence for a netplay start refusal, or null for codes without one.
const char* launcher_model_relay_error_text(const char* code, int flag);
