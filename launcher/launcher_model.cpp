// Building the launcher model from the host's game information.
#include "launcher/launcher_model.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model_cards.h"
#include "launcher/launcher_model_paks.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup_wizard.h"
#include "platform/input_file.h"

namespace {

// Player 1's key labels by button index; launcher_model_init shows "(unbound)" for buttons from
// index 12 on.
const char* const kP1Defaults[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

// Takes the buffer size from the array type, cuts longer text to N - 1 characters and turns null
// into an empty string.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text ? text : "");
}

// Once per process: paths are UTF-8 bytes, which the player's file names match only under a
// UTF-8 locale. The process itself stays in the C locale, so the environment's is asked.
void code_set_notice() {
    static bool done = false;
    if (done) return;
    done = true;
    // The empty name makes newlocale read the environment's settings without changing the process
    // locale; it returns null when they name a locale that is not installed, and then no notice is
    // printed.
    const locale_t user = newlocale(LC_CTYPE_MASK, "", locale_t(0));
    if (!user) return;
    const char* codeset = nl_langinfo_l(CODESET, user);
    if (codeset && std::strcmp(codeset, "UTF-8") != 0)
        std::fprintf(stderr,
                     "[launcher] process code set is %s, not UTF-8; paths with non-ASCII characters may not open\n",
                     codeset);
    freelocale(user);
}

// Keeps the folder part of the config path with its trailing separator, so a file name can be
// appended directly: "data/config.ini" gives "data/". A path without a separator leaves user_dir
// empty, and appended names then resolve against the working directory.
void derive_user_dir(LauncherModel* m, const char* config_path) {
    m->user_dir[0] = 0;
    if (!config_path) return;
    const char* last = nullptr;
    for (const char* c = config_path; *c; ++c)
        if (*c == '/' || *c == '\\') last = c;
    if (!last) return;
    const size_t n = size_t(last - config_path) + 1;
    // A folder that is too long leaves user_dir empty rather than cut, since a cut path would name
    // a different folder.
    if (n > 510) return;
    std::memcpy(m->user_dir, config_path, n);
    m->user_dir[n] = 0;
}

// Tests by opening the file, so a path that exists but may not be read counts as unreadable.
bool readable(const char* path) {
    if (!path || !*path) return false;
    FILE* f = platform::open_input_file(path);
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The first line of a remembered-image file in the user folder ("" when none).
std::string remembered_image(const LauncherModel* m, const char* name) {
    const std::string path = std::string(m->user_dir) + name;
    FILE* f = platform::open_input_file(path.c_str());
    if (!f) return {};
    char line[512] = "";
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    std::fclose(f);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Moves the host's description into the model, with counts clamped and missing texts replaced.
// Strings and tables are kept as pointers, not duplicated, so the host's data must outlive the
// model. Fields skipped here keep the zeros from launcher_model_init's memset.
void copy_game(LauncherModel* m, const DravikLauncherCGameInfo* g) {
    m->title = g->title ? g->title : "Unknown Game";
    m->region = g->region ? g->region : "";
    m->platform_name = g->platform_name;
    m->rom_config_name = g->rom_config_name ? g->rom_config_name : "rom.cfg";
    m->media_noun = g->media_noun ? g->media_noun : "ROM";
    // 0 means unspecified and gives 2; other values are held to 1 through 8, and the profile may
    // lower them later.
    m->players = g->max_players == 0 ? 2 : std::clamp(g->max_players, 1, 8);
    int discs = 0;
    // The list ends at the first disc without a path: with three entries and the second path
    // empty, disc_count becomes 1.
    if (g->discs)
        while (discs < std::min(g->disc_count, 8) && g->discs[discs].path && g->discs[discs].path[0]) ++discs;
    m->discs = discs ? g->discs : nullptr;
    m->disc_count = discs;
    m->assist_count = std::clamp(g->assist_count, 0, 16);
    // The host counts this slot from 1 and the model from 0: slot 3 of 4 becomes 2, while 0 or a
    // slot above assist_count becomes -1 for none.
    m->assist_chord_slot =
        g->assist_direct_slot >= 1 && g->assist_direct_slot <= m->assist_count ? g->assist_direct_slot - 1 : -1;
    // The maximum is raised to the minimum when it is lower, because normalise_settings passes
    // both to std::clamp, which requires an ordered range.
    m->fast_forward_min = g->fast_forward_min < 1 ? 2 : g->fast_forward_min;
    m->fast_forward_max = std::max(m->fast_forward_min, g->fast_forward_max);
    m->fast_forward_step = g->fast_forward_step >= 1 && g->fast_forward_step <= 1000 ? g->fast_forward_step : 1;
    m->netplay_available = g->netplay_available != 0;
    m->netplay = g->netplay;
    // Without both the table and the availability flag the view count stays 0, and
    // normalise_settings then resets the saved view to 0.
    if (g->netplay && g->netplay_available) {
        m->netplay_views = g->netplay_views;
        m->netplay_view_count = std::clamp(g->netplay_view_count, 0, 16);
    }
    m->set_netplay_context = g->set_netplay_context;
    m->offer_rom_patch = g->offer_rom_patch != 0;
    m->offer_scaling_filter = g->offer_scaling_filter != 0;
    m->offer_frame_blend = g->offer_frame_blend != 0;
    m->offer_run_ahead = g->offer_run_ahead != 0;
    m->offer_record_replay = g->offer_record_replay != 0;
    m->offer_adaptive_view = g->offer_adaptive_view != 0;
    m->offer_window_size = g->offer_window_size != 0;
    m->offer_supersampling = g->offer_supersampling != 0;
    m->offer_screen_kind = g->offer_screen_kind != 0;
    m->offer_texture_filter = g->offer_texture_filter != 0;
    m->offer_fmv_filter = g->offer_fmv_filter != 0;
    m->offer_frame_interpolation = g->offer_frame_interpolation != 0;
    m->offer_vsync = g->offer_vsync != 0;
    m->offer_vrr = g->offer_vrr != 0;
    m->offer_deadzone = g->offer_deadzone != 0;
    m->offer_mouse = g->offer_mouse != 0;
    m->offer_motion = g->offer_motion != 0;
    m->offer_analog = g->offer_analog != 0;
    m->offer_pad_mode_choice = g->offer_pad_mode_choice != 0;
    m->offer_negcon_mode = g->offer_negcon_mode != 0;
    m->offer_mouse_source = g->offer_mouse_source != 0;
    m->offer_guncon_source = g->offer_guncon_source != 0;
    m->offer_zapper = g->offer_zapper != 0;
    m->pak_ports = std::clamp(g->transfer_pak_ports, 0, 4);
    m->tpak_inspect = g->transfer_pak_inspect;
    m->offer_solar = g->offer_solar_sensor != 0;
    m->offer_bind_editing = g->offer_bind_editing != 0;
    m->controllers_hidden = g->lock_input_device != 0;
    m->binds_hidden = g->hide_bind_card != 0;
    m->memcard_inspect = g->memcard_inspect;
    m->memcard_slots = g->memcard_slots;
    m->card_service = g->memcard_manager;
    m->offer_virtual_stylus = g->offer_virtual_stylus != 0;
    m->password_save_path = g->password_save_path;
    m->password_text_path = g->password_text_path;
    m->password_min_size = g->password_min_size;
    m->password_record_offset = g->password_record_offset;
    m->locked_pad_mode = std::clamp(g->locked_pad_mode, 0, 2);
    m->aspect_mask = g->aspect_mask;
    // A missing label table gives a count of 0, so later code can test the count alone before it
    // offers or clamps a choice.
    m->aspect_label_count = g->aspect_labels ? std::max(g->aspect_label_count, 0) : 0;
    m->display_layout_count = g->display_layout_labels ? std::max(g->display_layout_count, 0) : 0;
    m->language_count = g->language_labels ? std::max(g->language_count, 0) : 0;
    m->renderer_labels = g->renderer_labels;
    m->renderer_count = g->renderer_labels ? std::max(g->renderer_count, 0) : 0;
    m->renderer_ids = g->renderer_ids;
    m->renderer_id_count = g->renderer_ids ? std::max(g->renderer_count, 0) : 0;
    // Pointer and count are set together or not at all; view_rows reads element 0 as the fallback
    // whenever the count is not 0.
    if (g->internal_resolution_values && g->internal_resolution_count > 0) {
        m->internal_resolution_values = g->internal_resolution_values;
        m->internal_resolution_count = g->internal_resolution_count;
    }
    if (g->texture_filter_values && g->texture_filter_count > 0) {
        m->texture_filter_values = g->texture_filter_values;
        m->texture_filter_count = g->texture_filter_count;
    }
    m->mod_provider = g->mod_provider;
    derive_user_dir(m, g->config_ini_path);
}

bool one_of(int v, std::initializer_list<int> values) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

bool listed(int v, const int32_t* values, int count) { return std::find(values, values + count, v) != values + count; }

// Brings saved settings into the ranges this game allows. It reads view, disc and speed limits
// from the model, so copy_game has to run first.
void normalise_settings(LauncherModel* m) {
    DravikLauncherCSettings& s = m->settings;
    if (s.netplay_view < 0 || s.netplay_view >= m->netplay_view_count) s.netplay_view = 0;
    // disc_number counts from 1 and disc_selected from 0: disc 2 of 3 gives index 1, and an unset
    // 0 gives index 0. Without discs the index is -1.
    m->disc_selected = m->disc_count ? std::clamp(s.disc_number - 1, 0, m->disc_count - 1) : -1;
    if (!one_of(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
    if (!one_of(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
    // After these two lines the switch and the path agree: an enabled patch has a path, and a
    // disabled one has its path cleared.
    if (m->offer_rom_patch && !s.rom_patch_path[0]) s.rom_patch_enabled = 0;
    if (m->offer_rom_patch && !s.rom_patch_enabled) s.rom_patch_path[0] = 0;
    s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc[0] = 0;
    s.fast_forward_toggle = s.fast_forward_toggle ? 1 : 0;
    // A speed below 1 counts as unset and takes the minimum; with a range of 2 to 8, 0 gives 2 and
    // 20 gives 8.
    s.fast_forward_speed = s.fast_forward_speed < 1
                               ? m->fast_forward_min
                               : std::clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
}

// Sets what a reset of the assist bindings can return to, and fills empty bindings from it. Both
// host tables must be present and hold 16 entries, since all 16 are copied whatever assist_count
// is.
void assist_defaults(LauncherModel* m, const DravikLauncherCGameInfo* g) {
    DravikLauncherCSettings& s = m->settings;
    if (g && g->assist_key_defaults && g->assist_pad_defaults) {
        std::copy_n(g->assist_key_defaults, 16, m->assist_key_defaults);
        std::copy_n(g->assist_pad_defaults, 16, m->assist_pad_defaults);
        for (int i = 0; i < m->assist_count; ++i) {
            // 0 means unbound here, so a binding the player already has is kept.
            if (!s.assist_key[i]) s.assist_key[i] = m->assist_key_defaults[i];
            if (!s.assist_pad[i]) s.assist_pad[i] = m->assist_pad_defaults[i];
        }
    } else {
        // Without host tables the bindings that came in with the settings serve as the defaults
        // themselves.
        std::copy_n(s.assist_key, 16, m->assist_key_defaults);
        std::copy_n(s.assist_pad, 16, m->assist_pad_defaults);
    }
}

void output_switches(LauncherModel* m) {
    DravikLauncherCSettings& s = m->settings;
    if (m->offer_scaling_filter) {
        s.linear_filtering = s.linear_filtering ? 1 : 0;
        // The two filters exclude each other and linear filtering wins; its value was reduced to 0
        // or 1 just above.
        s.sharp_fractional = s.sharp_fractional && !s.linear_filtering ? 1 : 0;
    }
    if (m->offer_frame_blend) s.frame_blend = s.frame_blend ? 1 : 0;
    if (m->offer_run_ahead) s.run_ahead = std::clamp(s.run_ahead, 0, 4);
    s.record_replay = m->offer_record_replay && s.record_replay > 0 ? 1 : 0;
    // The netplay launch record starts empty, whatever the incoming settings carried.
    std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
    // 0 counts as enabled and only a negative value as disabled, so zero-filled settings start
    // with their memory cards on.
    for (int32_t& on : s.memcard_enabled) on = on >= 0 ? 1 : 0;
    s.adaptive_view = m->offer_adaptive_view && s.adaptive_view ? 1 : 0;
}

// Lobby texts and match defaults; without a netplay table a room holds the players (2 for one).
void netplay_defaults(LauncherModel* m) {
    const DravikLauncherCSettings& s = m->settings;
    copy_text(m->lobby_name, s.player_name);
    // The name is cut to 63 characters to leave room for the suffix; without a player name the
    // title stays empty.
    if (s.player_name[0]) std::snprintf(m->room_title, sizeof m->room_title, "%.63s's Lobby", s.player_name);
    copy_text(m->host_port, "7777");
    copy_text(m->public_address, "Detecting...");
    copy_text(m->join_address, "127.0.0.1");
    copy_text(m->join_port, "7777");
    m->input_delay = 6;
    m->input_prediction = 10;
    m->rollback = true;
    m->np_host_max_players = 2;
    m->selected_lobby = -1;
}

// Settles the mode of all eight pads. A game without a mode choice imposes its locked mode, a
// profile with a mode table must contain the saved mode, and otherwise a simple rule applies. It
// reads the profile, so that must be chosen first.
void pad_modes(LauncherModel* m) {
    DravikLauncherCSettings& s = m->settings;
    if (!m->offer_analog) return;
    const LauncherSystemProfile* p = m->profile;
    for (int i = 0; i < 8; ++i) {
        int32_t& mode = s.pad_mode[i];
        if (!m->offer_pad_mode_choice) {
            mode = m->locked_pad_mode;
        } else if (p->pad_mode_count > 0) {
            // Mode 3 is accepted on the PS1 profile when the game offers it, even if the profile's
            // table does not list it.
            const bool negcon = mode == 3 && p == &kSystemProfilePsx && m->offer_negcon_mode;
            bool known = false;
            for (int k = 0; k < p->pad_mode_count; ++k) known = known || p->pad_modes[k].mode == mode;
            if (!known && !negcon) mode = p->pad_modes[0].mode;
        } else {
            // Without a table, modes 0 and 3 become 1, and then a player source of 1 forces mode 2
            // whatever was saved.
            if (mode == 0 || mode == 3) mode = 1;
            if (s.player_source[i] == 1) mode = 2;
        }
    }
}

// Fits the saved picture choices to what the game and the profile offer. The label counts and
// value lists come from copy_game, the screen kinds from the profile.
void view_rows(LauncherModel* m) {
    DravikLauncherCSettings& s = m->settings;
    if (m->aspect_label_count > 0) {
        s.display_aspect = std::clamp(s.display_aspect, 0, m->aspect_label_count - 1);
    } else if (m->aspect_mask) {
        // Bit n of aspect_mask permits choice n, for 0 to 2. With mask 6, a saved 2 stays because
        // 6 >> 2 & 1 is 1, while a saved 0 is not permitted and becomes 1. The clamp keeps the
        // shift count valid for values outside the range, which the next test then rejects.
        const int choice = std::clamp(s.display_aspect, 0, 2);
        if (s.display_aspect >= 0 && s.display_aspect <= 2 && (m->aspect_mask >> choice & 1))
            s.display_aspect = choice;
        else
            s.display_aspect = (m->aspect_mask & 2) && s.display_aspect != 1 ? 1 : 0;
    }
    s.display_layout = m->display_layout_count > 0 ? std::clamp(s.display_layout, 0, m->display_layout_count - 1) : 0;
    if (m->offer_supersampling) {
        s.supersampling = std::clamp(s.supersampling, 1, 4);
        // Resolutions are values rather than indexes, so one that is not listed falls back to the
        // first entry instead of the nearest.
        if (m->internal_resolution_count &&
            !listed(s.internal_resolution, m->internal_resolution_values, m->internal_resolution_count))
            s.internal_resolution = m->internal_resolution_values[0];
    }
    if (m->offer_screen_kind) {
        // A profile without its own table of screen kinds has four, numbered 0 to 3.
        const int kinds = m->profile->screen_kinds ? m->profile->screen_kind_count : 4;
        s.screen_kind = std::clamp(s.screen_kind, 0, kinds - 1);
    }
    if (m->offer_texture_filter) {
        // With a value list the setting is one of its values; without one it is a plain switch,
        // and any value other than 0 becomes 1.
        if (m->texture_filter_count) {
            if (!listed(s.texture_filter, m->texture_filter_values, m->texture_filter_count))
                s.texture_filter = m->texture_filter_values[0];
        } else {
            s.texture_filter = s.texture_filter ? 1 : 0;
        }
    }
    if (m->offer_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
}

void pacing_and_input(LauncherModel* m) {
    DravikLauncherCSettings& s = m->settings;
    if (m->offer_frame_interpolation && !one_of(s.interp_fps, {0, 90, 120, 144, 165, 240})) s.interp_fps = 0;
    // Value 4 is accepted only when the game offers VRR; without it a saved 4 returns to 1.
    if (m->offer_vsync && (s.vsync < 1 || s.vsync > (m->offer_vrr ? 4 : 3))) s.vsync = 1;
    s.language_index = m->language_count > 0 ? std::clamp(s.language_index, 0, m->language_count - 1) : 0;
    if (m->offer_deadzone) {
        // Integer division rounds down to a step of 5 before the clamp: 23 becomes 20, and 57
        // becomes 55 and then 50. The second entry follows the first, so its own saved value is
        // dropped.
        s.deadzone_pct[0] = std::clamp(s.deadzone_pct[0] / 5 * 5, 0, 50);
        s.deadzone_pct[1] = s.deadzone_pct[0];
    }
    if (m->offer_mouse) {
        // A sensitivity that is not above 0 marks mouse settings never filled in, so the whole
        // group gets defaults, including player 1's source. Written as a negation, the test
        // catches NaN too. Once it is positive, only the sensitivity is clamped and the player's
        // bindings stay.
        if (!(s.mouse_sensitivity > 0)) {
            s.player_source[0] = 1;
            s.mouse_source = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else {
            s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    if (m->offer_motion)
        s.gyro_sensitivity = s.gyro_sensitivity > 0 ? std::clamp(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
    // 0 means unset and gives 8; a negative value becomes 1 and one above 16 becomes 16.
    if (m->profile->has_ws_cells) s.ws_cells = s.ws_cells == 0 ? 8 : std::clamp(s.ws_cells, 1, 16);
}

// The image selected and verified, the BIOS judged, then the setup wizard's decision.
void media_and_setup(LauncherModel* m, const DravikLauncherCGameInfo* g, const char* image) {
    if (g) {
        m->title_uses_bios = g->uses_bios != 0;
        m->offer_setup = g->offer_setup != 0;
        m->setup_requires_build = g->setup_wizard_required != 0;
        m->offer_toolchain = g->toolchain_needed != 0;
    }
    // Both fields use -1 for none, because 0 would be a real progress value or a real index.
    m->job_progress = -1;
    m->start_selected = -1;
    // These calls receive only the model, so the host's setup flags must already be stored in it.
    launcher_model_set_rom(m, image);
    launcher_model_refresh_bios_status(m);
    lm_setup_wizard_init(m);
}

}  // namespace

// Hands the edited settings back as one whole copy, which is skipped when either pointer is null.
// Remembering the ROM does not depend on settings_out.
void launcher_model_commit(const LauncherModel* model, DravikLauncherCSettings* settings_out) {
    if (model && settings_out) *settings_out = model->settings;
    lm_persist_cart_rom(model);
}

// Builds the whole model in dependency order: the host's data, then the settings checked against
// it, then the profile, then the rows that need the profile, and last the image and the pad and
// card inspections. Moving a step up can make it read fields that are still zero.
void launcher_model_init(LauncherModel* m, const DravikLauncherCSettings* settings, const DravikLauncherCGameInfo* g,
                         const char* image_path) {
    if (!m) return;
    // Clears whatever the model held, so edits not yet committed are lost when it is initialised
    // again. The helpers below rely on these zeros for fields they leave alone.
    std::memset(m, 0, sizeof *m);
    code_set_notice();
    m->game = g;
    if (g) {
        copy_game(m, g);
    } else {
        m->title = "Unknown Game";
        m->region = "";
        m->rom_config_name = "rom.cfg";
        m->media_noun = "ROM";
        m->players = 2;
        // The memset left 0, which would mean the first assist slot; -1 says there is none.
        m->assist_chord_slot = -1;
    }
    // Without settings the zeros remain, and the following steps turn them into usable defaults.
    if (settings) m->settings = *settings;
    normalise_settings(m);
    assist_defaults(m, g);
    output_switches(m);
    netplay_defaults(m);
    if (g && g->default_settings) {
        // Copied as the host gave them; the range checks here apply to m->settings only.
        m->defaults = *g->default_settings;
        m->has_defaults = true;
    }

    // The profile: by name; without one, the PS1 profile when the game offers a PS1-only row.
    const char* name = g ? g->platform_name : nullptr;
    if (name) {
        m->profile = launcher_profile_by_platform_name(name);
    } else {
        // Any one of these offers is enough to select the PS1 profile; a game with none of them,
        // or no game at all, gets the SNES one.
        const bool psx_rows = g && (g->offer_analog || g->offer_window_size || g->offer_renderer_choice ||
                                    g->uses_bios || g->offer_supersampling);
        m->profile = psx_rows ? &kSystemProfilePsx : &kSystemProfileSnes;
    }
    m->start_from_available = m->profile == &kSystemProfilePsx;
    m->start_count = 0;
    m->start_selected = -1;
    // The game's player count is capped by the system's, and the room size below is computed from
    // the capped number.
    m->players = std::min(m->players, m->profile->max_players);
    // A room needs two seats even for a one-player game: 1 gives 2, while 4 stays 4.
    m->room_players = m->players == 1 ? 2 : std::min(m->players, 8);
    pad_modes(m);
    view_rows(m);
    // Noted after view_rows, so the aspect kept here is already one the game permits.
    m->window_width_given = m->settings.window_width;
    m->window_aspect_given = m->settings.display_aspect;
    m->window_width_own = g && g->window_width_own != 0;
    launcher_model_apply_renderer_settings(m);
    launcher_model_apply_internal_resolution_settings(m);
    pacing_and_input(m);

    // The image: as given when it opens, else the remembered one.
    std::string image = readable(image_path) ? std::string(image_path) : std::string();
    // The game's own file is tried first, then the two common names, and the first that yields a
    // non-empty line wins. That path is not tested for opening here, unlike the one passed in.
    for (const char* file : {m->rom_config_name, "rom.cfg", "disc.cfg"}) {
        if (!image.empty()) break;
        image = remembered_image(m, file);
    }
    // The last resort is the disc selected from the saved disc number. If this finds nothing
    // either, an empty string is passed on, not null.
    if (image.empty() && m->discs && m->disc_selected >= 0) image = m->discs[m->disc_selected].path;
    m->view = 0;
    m->outcome = 0;
    m->config_player = 0;
    media_and_setup(m, g, image.c_str());

    // The cap of 24 bounds the label loop whatever the profile's button count is; without a
    // profile, 12 is used.
    const int buttons = std::min(m->profile ? m->profile->pad_button_count : 12, 24);
    for (int b = 0; b < buttons; ++b) {
        const bool named = b < 12;
        copy_text(m->key_label[0][b], named ? kP1Defaults[b] : "(unbound)");
        copy_text(m->pad_label[0][b], "(unbound)");
        copy_text(m->key_label[1][b], "(unbound)");
        copy_text(m->pad_label[1][b], "(unbound)");
    }
    for (auto& text : m->hotkey_text) text[0] = 0;
    launcher_model_inspect_tpaks(m);
    launcher_model_inspect_memcards(m);
}

const char* launcher_model_user_dir(const LauncherModel* model) { return model ? model->user_dir : ""; }

int launcher_model_start_from_available(const LauncherModel* model) {
    return model && model->start_from_available ? 1 : 0;
}

// The chosen image wins; without one, the selected disc's path stands in, and an empty string
// means neither exists. The result points into the model or the host's disc table, so it must not
// be freed or kept beyond them.
const char* launcher_model_effective_rom_path(const LauncherModel* model) {
    if (!model) return "";
    if (!model->rom_path[0] && model->discs && model->disc_selected >= 0 && model->disc_selected < model->disc_count)
        return model->discs[model->disc_selected].path;
    return model->rom_path;
}
