// The launcher's flat records that a host fills before the launcher window opens: the game
// information with the host's callbacks, one disc of a multi-disc roster and the disc check's
// result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/contracts/launcher_card_service.h"
#include "launcher/contracts/launcher_toolchain_slots.h"

extern "C" {

// One disc of the roster: number counted from 1 (0 means its position + 1), a label ("Disc %d"
// when null) and the disc image's path.
struct DravikLauncherCDisc {
    int32_t number;
    const char* label;
    const char* path;
};

// The launcher's BIOS verification record.
struct DravikLauncherCBiosVerify {
    int32_t verdict;  // 1: the BIOS field's value can be used for Play
    int32_t crc_warning;
    char note[160];
    int32_t fixable;  // an action the launcher offers can make the image usable
    int32_t further;
};

// A memory-card image's summary.
struct DravikLauncherCMemcard {
    int32_t valid;
    int32_t used_blocks;  // 0..15
    uint8_t used[15];     // blocks 1..15
};

// The launcher's disc verification record.
struct DravikLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t iso_header;
    int32_t verdict;  // 1 ok, 2 warning, 3 refused
    int32_t tracks;
    int32_t netplay_disc;
    char fingerprint[65];
    char note[160];
    int32_t regional;
    int32_t serial_check;
    char expected[96];
};

// Fills the record for a non-empty path and returns nonzero; 0 otherwise.
typedef int (*DravikLauncherCDiscVerifyFn)(const char* path, DravikLauncherCDiscVerify* record);
// A background job (generate, rebuild, optimise): disc, out buffer (512 bytes from the launcher),
// message buffer (640 bytes), progress function and its context. Nonzero on success.
typedef int (*DravikLauncherCJobFn)(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                                    DravikLauncherCProgressFn progress, void* context);
// Stores the setup choices; a null disc or BIOS means that choice was not made.
typedef int (*DravikLauncherCPersistSetupFn)(void* user, const char* disc, const char* bios);
// Stores the choices of a multi-disc title: up to 8 discs in disc order.
typedef int (*DravikLauncherCPersistDiscsFn)(void* user, const char* const* discs, int count, const char* bios);

struct DravikLauncherCSettings;
struct DravikLauncherCModProvider;
struct DravikLauncherCNetplayCallbacks;
struct DravikLauncherCMemcard;
struct DravikLauncherCBiosVerify;
// What the host read from a Transfer Pak cartridge; cart_kind 1..4 picks the cartridge picture.
struct DravikLauncherCTpakInfo {
    char cart_title[64];
    char save_label[64];  // empty: the cartridge has no save data
    char save_id[32];
    int32_t cart_kind;
};
// A renderer a host names by id; `capabilities` are the host's own bits, the launcher only carries them.
struct DravikLauncherCRendererId {
    const char* id;
    const char* label;  // null or empty shows the id
    uint32_t capabilities;
};
// A known dump of the title's image; any text may be null. accepted: the build supports it.
struct DravikLauncherCAcceptedDump {
    const char* name;
    const char* sha256;  // hexadecimal texts
    const char* sha1;
    const char* crc32;
    int32_t accepted;
    const char* note;
};

// Fills the card record for a card path; nonzero when filled.
typedef int (*DravikLauncherCMemcardInspectFn)(const char* path, DravikLauncherCMemcard* record);
// Downloads url into destination (the user folder for its temporary files); 0 on success.
typedef int (*DravikLauncherCDownloadFn)(const char* user_dir, const char* url, const char* destination);
// Inspects a transfer-pak cartridge: ROM, save (may be null), the record, the model.
typedef int (*DravikLauncherCTpakInspectFn)(const char* rom, const char* save, DravikLauncherCTpakInfo* record,
                                            void* model);
typedef int (*DravikLauncherCBiosVerifyFn)(const char* path, DravikLauncherCBiosVerify* record);
typedef int (*DravikLauncherCBiosVerifyExFn)(void* user, const char* path, DravikLauncherCBiosVerify* record);
// Converts source into an image: out receives its path (512 bytes), message a sentence (640 bytes).
typedef int (*DravikLauncherCPrepareMediaFn)(const char* source, char* out, size_t out_size, char* message,
                                             size_t message_size);
typedef void (*DravikLauncherCSetNetplayContextFn)(int active);
typedef int (*DravikLauncherCBiosPrepareFn)(const char* bios, char* message, size_t message_size,
                                            DravikLauncherCProgressFn progress, void* user);
// Names an unrecognised image into out; nonzero when it could.
typedef int (*DravikLauncherCDescribeImageFn)(void* user, const char* path, char* out, size_t out_size);
// The battery-save path of an image.
typedef const char* (*DravikLauncherCSavePathFn)(void* user, const char* image);

// The hosted game as the launcher sees it: texts, feature switches (nonzero on), lists with their
// counts and the host's callbacks. Absent texts and callbacks are null; everything stays valid
// while the launcher runs. The launcher family shares this layout: every field stays in place,
// the sibling consoles' ones included.
// The title's native code: -1 not offered (the title has no code cache), 0 none built yet, 1 being
// compiled, 2 present.
typedef int32_t (*DravikLauncherCNativeCodeStateFn)(void);

struct DravikLauncherCGameInfo {
    const char* title;
    const char* region;
    uint32_t crc32;
    int32_t has_crc32;
    const uint8_t (*sha256_list)[32];
    uint64_t sha256_count;
    const char* const* sha1_list;
    uint64_t sha1_count;
    int32_t offer_widescreen;
    int32_t max_players;  // 0 means 2
    int32_t offer_msu1;
    const char* msu1_note;
    const char* msu1_patch_path;
    const char* save_path;
    const char* platform_name;
    const char* platform_code;    // picks the system profile and the theme
    const char* config_ini_path;  // its folder holds "launcher-window.ini"
    const char* keybinds_path;
    int32_t offer_analog;
    int32_t offer_pad_mode_choice;
    int32_t locked_pad_mode;
    int32_t lock_input_device;
    int32_t aspect_mask;  // bit 0 4:3, bit 1 16:9, bit 2 21:9
    int32_t offer_window_size;
    int32_t offer_renderer_choice;
    int32_t offer_supersampling;
    int32_t offer_antialiasing;
    int32_t offer_texture_filter;
    int32_t offer_screen_kind;
    int32_t offer_frame_interpolation;
    int32_t offer_spu_hq;
    int32_t offer_skip_fmv;
    int32_t uses_bios;
    int32_t offer_deadzone;
    const char* media_noun;
    const char* const* language_labels;
    int32_t language_count;
    DravikLauncherCDiscVerifyFn disc_verify;
    DravikLauncherCMemcardInspectFn memcard_inspect;
    DravikLauncherCDownloadFn download_file;
    const char* const* aspect_labels;
    int32_t aspect_label_count;
    int32_t aspect_experimental;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const DravikLauncherCRendererId* renderer_ids;
    const char* renderer_note;
    int32_t transfer_pak_ports;
    DravikLauncherCTpakInspectFn transfer_pak_inspect;
    int32_t hide_bind_card;
    int32_t offer_mouse;
    int32_t offer_integer_scale;
    int32_t offer_hd_pack;
    const char* password_text_path;
    const char* password_text_note;
    const char* password_save_path;
    const char* password_save_note;
    int32_t password_min_size;  // 0 means 2048
    int32_t password_record_offset;
    int32_t offer_zapper;
    int32_t offer_solar_sensor;
    int32_t offer_adaptive_view;
    int32_t netplay_available;
    DravikLauncherCNetplayCallbacks* netplay;
    int32_t lan_join;
    const char* lan_endpoint;
    int32_t setup_required;  // the launcher opens its setup wizard
    const char* setup_note;  // why a disc handed to the launcher was not used; null when none
    int32_t setup_disc_gone;  // the disc the start was to play (or its track file) is not where it was
    DravikLauncherCBiosVerifyFn bios_verify;
    DravikLauncherCPrepareMediaFn prepare_media;
    const char* prepare_media_label;  // the setup action
    const char* prepare_media_note;   // and its description
    const char* rom_config_name;
    DravikLauncherCPersistSetupFn persist_setup;
    void* persist_setup_user;  // passed to persist_setup and persist_setup_discs
    DravikLauncherCModProvider* mod_provider;
    int32_t offer_motion;
    int32_t offer_scaling_filter;
    int32_t offer_affine_smoothing;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    int32_t offer_generate;
    const char* prepare_title;                    // the generate button
    const char* prepare_status_text;              // while generating
    const char* prepare_done_text;                // after a successful generate
    DravikLauncherCJobFn prepare_media_progress;  // generate; preferred over prepare_media
    DravikLauncherCJobFn rebuild_game;
    int32_t rebuild_after_prepare;
    int32_t relaunch_after_build;  // a successful build ends the launcher with its relaunch result
    const char* rebuild_progress_text;
    const char* rebuild_exit_text;
    DravikLauncherCJobFn pgo_optimize;
    const char* pgo_progress_text;
    const char* pgo_exit_text;
    DravikLauncherCJobFn fmv_timing_optimize;
    const char* fmv_timing_status_text;
    const char* fmv_timing_exit_text;
    int32_t setup_wizard_required;  // after a job the launcher returns to setup
    int32_t toolchain_needed;       // builds can run here: rebuild is offered
    DravikLauncherCToolchainIsReadyFn toolchain_is_ready;
    DravikLauncherCEnsureToolchainFn ensure_toolchain;
    int32_t offer_rewind;
    int32_t offer_vsync;
    int32_t offer_setup;  // a setup host is present: the setup group is shown
    DravikLauncherCToolchainUpdateFn toolchain_update_available;
    DravikLauncherCToolchainRepairNoteFn toolchain_repair_note;
    const char* aspect_row_label;
    const char* aspect_row_tooltip;
    const DravikLauncherCSettings* default_settings;
    int32_t offer_assist_tools;
    const char* assist_note;
    const char* credits_text;
    int32_t offer_bind_editing;
    const char* const* assist_labels;
    int32_t assist_count;  // 0..16
    int32_t offer_identity;
    const char* identity_text;
    int32_t offer_shader;
    int32_t offer_fmv_filter;
    const int32_t* assist_key_defaults;  // 16 entries, 0 none
    const int32_t* assist_pad_defaults;  // 16 pad codes, 0 none
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t offer_rom_patch;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* expected_patched_sha1;
    const DravikLauncherCDisc* discs;
    int32_t disc_count;
    const char* window_icon_path;
    DravikLauncherCPersistDiscsFn persist_setup_discs;
    int32_t offer_virtual_stylus;
    int32_t offer_frame_blend;
    int32_t offer_run_ahead;
    int32_t offer_display_aspect;
    int32_t host_owns_settings;
    int32_t offer_open_launcher_hotkey;
    int32_t offer_scanlines;
    const char* const* netplay_views;
    int32_t netplay_view_count;  // 0..16
    const char* const* rom_filter_patterns;
    int32_t rom_filter_count;
    const char* rom_filter_label;
    const char* system_file_name;
    const char* const* system_filter_patterns;
    int32_t system_filter_count;
    const char* system_filter_label;
    DravikLauncherCBiosVerifyExFn bios_verify_ex;
    void* bios_verify_user;
    int32_t host_persists_paths;
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    int32_t offer_render_pipeline;
    DravikLauncherCSetNetplayContextFn set_netplay_context;
    DravikLauncherCBiosPrepareFn bios_prepare;
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_progress_text;
    const char* bios_prepare_done_text;
    int32_t assist_direct_slot;  // the shortcut on the title's direct button, plus one; 0 none
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    const DravikLauncherCAcceptedDump* accepted_dumps;
    int32_t accepted_dump_count;
    const char* verdict_hint;
    DravikLauncherCDescribeImageFn describe_unknown_image;
    void* describe_unknown_image_user;
    int32_t fast_forward_step;
    int32_t disc_selection_locked;
    const char* artwork_dir;
    int32_t quick_controls;
    int32_t hide_linear_filter;
    const DravikCardServiceApi* memcard_manager;  // null: no memory-card manager
    int32_t offer_vrr;
    int32_t offer_pipeline_controls;
    int32_t memcard_slots;  // 0 means all
    DravikLauncherCSavePathFn save_path_for;
    void* save_path_user;
    int32_t offer_mouse_source;
    int32_t offer_guncon_source;
    int32_t offer_negcon_mode;
    int32_t offer_automatic_quality;
    int32_t offer_record_replay;
    // The window width in the settings is the game's own (never chosen): a new aspect keeps its height.
    int32_t window_width_own;
    DravikLauncherCNativeCodeStateFn native_code_state;  // null: not offered
};

}  // extern "C"
