/*
 * Fills the record that describes this game to the shared launcher, from run settings, title
 * settings and the caller's arguments. The record holds raw pointers, so the paths, label lists
 * and shortcut defaults it refers to are kept in static storage here. The sidecar paths have to be
 * set before the record is filled, or their fields become null. Callbacks for disc, BIOS, memory
 * card, code cache and netplay are hooked in at the same time.
 */
#include "host/launcher_game_info_fill.h"

#include <cstring>
#include <filesystem>

#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_loader.h"
#include "host/disc_setup.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/launcher_bios_callbacks.h"
#include "host/launcher_netplay.h"
#include "host/paths.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/video/window.h"
#include "launcher/launcher_profile_apply.h"
#include "mods/runtime/mod_runtime.h"
#include "psx/bios.h"

namespace {

// The record keeps c_str() pointers into these strings, so assigning to one of them again can
// leave a record filled earlier with a dangling pointer.
std::string s_keybinds_path, s_config_ini_path, s_window_icon_path;
int32_t s_pad_defaults[16];
// All zeros, yet handed over as a real table: a null pointer would instead mean that no defaults
// were given.
const int32_t kKeyDefaults[16] = {};

// Vulkan has to stay last, because it is hidden by passing a count of 2 instead of 3.
const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

// Turns an unset path into null; otherwise the pointer is good until the string changes or is
// destroyed.
const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The code cache was read at start; a compile run by this process may still be going.
int32_t native_code_state() {
    // Returns -1 without a code cache, 1 while a compile runs, 2 when native code is listed or
    // registered, and 0 when there is none. The compile is tested first, so 1 wins even if some
    // code is already there.
    if (!g_run.overlay_cache) return -1;
    if (autocompile_busy()) return 1;
    return overlay_loader_lazy_manifest_count() > 0 || overlay_loader_registered_count() > 0 ? 2 : 0;
}

// Adapts the launcher's int argument to the runtime's bool so that it fits the callback slot.
void set_netplay_context(int active) { KestrivelV4::mod_runtime_set_launcher_netplay_context(active != 0); }

}  // namespace

void zq_dui_set_sidecar_paths() {
    const std::filesystem::path folder = run_folders().data;
    s_keybinds_path = (folder / "keybinds.ini").string();
    s_config_ini_path = (folder / "config.ini").string();
}

const std::string& dui_keybinds_path() { return s_keybinds_path; }
const std::string& dui_config_ini_path() { return s_config_ini_path; }

// With d = 1, s on and b = 4 the direct value is 1000 + 16 = 1016, which replaces the second
// entry: 1272, 1016, 1528, 0, and the slot is 2. The slot counts from 1, and 0 means none; it is
// set even when the result is false.
bool psx_launcher_assist_pad_defaults(int d, bool s, int b, int32_t pads[16], int32_t* direct_slot) {
    *direct_slot = 0;
    if (d < 0 && s) return false;
    std::memset(pads, 0, 16 * sizeof pads[0]);
    if (s) {
        pads[0] = 1272;
        pads[1] = 2040;
        pads[2] = 1528;
    }
    if (d >= 0) {
        // A button outside 0 to 30 adds nothing, which leaves plain 1000 and keeps the shift
        // inside a signed 32-bit value.
        const int32_t direct = 1000 + (b >= 0 && b < 31 ? int32_t(1) << b : 0);
        if (d <= 3)
            pads[d] = direct;
        else
            pads[3] = 0;
        *direct_slot = d + 1;
    }
    return true;
}

void zq_fill_psx_launcher_game_info(DravikLauncherCGameInfo* game, const char* title, const char* region, int players,
                                    int vulkan_offered, int lock_pad_mode, int lock_input_device, int locked_pad_mode,
                                    const char* const* language_labels, int language_count, int lan_join) {
    if (!game) return;
    // The shared profile goes first, so the assignments below have the last word on the fields
    // they set.
    launcher_profile_apply(game, "psx");
    game->offer_negcon_mode = 1;
    game->offer_mouse_source = 1;
    game->offer_guncon_source = 1;
    game->offer_vrr = 1;
    game->offer_pipeline_controls = 0;
    game->offer_frame_interpolation = g_run.offer_frame_interpolation ? 1 : 0;
    game->offer_spu_hq = 0;
    game->offer_fmv_filter = 0;
    game->offer_scanlines = 0;
    game->offer_rewind = 0;
    game->hide_linear_filter = 1;
    game->offer_supersampling = game->offer_antialiasing = game->offer_texture_filter = game->offer_screen_kind = 0;
    game->artwork_dir = nullptr;

    game->offer_record_replay = 1;
    game->quick_controls = g_run.launcher_quick_controls ? 1 : 0;
    game->title = title;
    game->region = region;
    game->keybinds_path = or_null(s_keybinds_path);
    game->config_ini_path = or_null(s_config_ini_path);
    game->has_crc32 = 0;
    game->sha256_count = 0;
    game->offer_widescreen = 0;
    game->max_players = players;
    game->memcard_slots = 2;
    game->offer_msu1 = 0;
    game->save_path = nullptr;
    game->uses_bios = psx_bios_has_selectable() ? 1 : 0;
    game->aspect_mask = 7;
    game->offer_adaptive_view = 0;
    game->offer_pad_mode_choice = 1 - (lock_pad_mode ? 1 : 0);
    game->locked_pad_mode = locked_pad_mode;
    game->lock_input_device = lock_input_device;

    game->renderer_labels = kRendererLabels;
    game->renderer_count = 2 + (vulkan_offered ? 1 : 0);
    game->offer_bind_editing = 1;
    game->assist_labels = kShortcutLabels;
    game->assist_count = 4;
    game->fast_forward_min = 10;
    game->fast_forward_max = 50;
    game->fast_forward_step = 10;

    int32_t direct_slot = 0;
    // On false the two default tables are not assigned, so they keep what the record already held,
    // null in a zeroed one.
    if (psx_launcher_assist_pad_defaults(g_title_direct_shortcut, g_title_select_shortcuts, g_title_direct_button,
                                         s_pad_defaults, &direct_slot)) {
        game->assist_key_defaults = kKeyDefaults;
        game->assist_pad_defaults = s_pad_defaults;
    }
    game->assist_direct_slot = direct_slot;
    game->offer_render_pipeline = g_run.offer_render_pipeline ? 1 : 0;
    game->offer_skip_fmv = 0;

    // List and count stand or fall together: a null list with a count of 3 is passed on as null
    // and 0.
    const bool languages = language_labels && language_count >= 1;
    game->language_labels = languages ? language_labels : nullptr;
    game->language_count = languages ? language_count : 0;
    game->disc_verify = zq_disc_verify;
    game->bios_verify = zq_bios_verify;
    game->bios_prepare = zq_bios_prepare;
    // Disc preparation is offered only where its script ships beside the program.
    if (!prepare_disc_script().empty()) game->prepare_media = zq_prepare_disc;
    game->memcard_inspect = zq_memcard_inspect;
    game->native_code_state = native_code_state;
    // A launcher run starts outside its netplay pages, whatever the last one left.
    KestrivelV4::mod_runtime_set_launcher_netplay_context(false);
    game->set_netplay_context = set_netplay_context;
    s_window_icon_path = psx_window_icon_path(g_main_argc > 0 ? g_main_argv[0] : nullptr);
    game->window_icon_path = or_null(s_window_icon_path);
    game->netplay_available = players == 2 ? 1 : 0;
    // More than a lookup: this call also stores the player count and title for netplay and
    // installs the run-time slots.
    game->netplay = launcher_netplay_table(players, title);
    game->lan_join = lan_join ? 1 : 0;
    game->lan_endpoint = nullptr;
}
