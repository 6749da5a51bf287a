// The launcher settings record filled from the host state and read back into it.
#include "host/launcher_settings_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "config/project_paths.h"
#include "host/bios_setup.h"
#include "host/command_line.h"
#include "host/disc_setup.h"
#include "host/game_setup.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/input/mouse_capture.h"
#include "host/osd/host_osd.h"
#include "host/paths.h"
#include "host/player_settings.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"
#include "launcher/launcher_device_names.h"
#include "launcher/launcher_settings_ops.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/bios_module.h"
#include "psx/sio.h"
#include "text/translation.h"

// Carries settings between the host's globals and g_run, the launcher's record and the
// settings.toml snapshot. The snapshot is loaded from the file and overlaid with host values,
// launcher_settings_fill turns the same host values into the launcher's numbers, and
// launcher_settings_read_back takes the edited record into the host state first and then copies
// that state into the snapshot. Filling must come before reading back, because the window width is
// compared with the one last shown. BIOS and disc choices also pass through bios.cfg and disc.cfg,
// and a disc picked while the launcher is open waits in s_disc_picked until a snapshot takes it
// over.
int32_t launcher_vsync_from_host(int host) {
    switch (host) {
    case -1: return 3;
    case 0: return 2;
    case 2: return 4;
    default: return 1;
    }
}

// Undoes launcher_vsync_from_host for host values -1 to 2. A host value outside that range does
// not survive the round trip: 3 is shown as 1 and comes back as 1. The host argument is only the
// fallback for a launcher number outside 1 to 4.
int host_vsync_from_launcher(int32_t launcher, int host) {
    switch (launcher) {
    case 1: return 1;
    case 2: return 0;
    case 3: return -1;
    case 4: return 2;
    default: return host;
    }
}

// Compares the two numbers themselves, not their ratio, so 32:18 gives 0 although it equals 16:9.
int32_t launcher_aspect_from_host(int num, int den) {
    if (num == 16 && den == 9) return 1;
    if (num == 21 && den == 9) return 2;
    return 0;
}

// Writes both outputs for whatever number comes in, so a pair the launcher has no number for, such
// as 16:10, is shown as 0 and read back as 4:3.
void host_aspect_from_launcher(int32_t aspect, int* num, int* den) {
    *num = aspect == 1 ? 16 : aspect == 2 ? 21 : 4;
    *den = aspect == 1 || aspect == 2 ? 9 : 3;
}

// Adding 16383, half the divisor, before the division gives the rounding for values from 0 up:
// 8000 becomes 816383 / 32767 = 24. The product is taken in 64 bits so that no int32_t input can
// overflow it.
int32_t deadzone_pct_from_host(int32_t deadzone) { return int32_t((int64_t(deadzone) * 100 + 16383) / 32767); }

// A percent from 0 to 100 survives the trip through both functions, but a raw deadzone snaps to
// its percent: 8000 is shown as 24 and comes back as 786408 / 100 = 7864, which is again shown as
// 24.
int32_t deadzone_from_pct(int32_t pct) { return int32_t(int64_t(pct) * 32767 / 100); }

// Loading the file first keeps the keys that are not assigned here, such as the window width and
// the disc path, as the player's file has them. A value set here also gets its has_ flag, which
// marks the key as present; launcher_settings_read_back later updates most values without touching
// the flags and so relies on them being set here.
KestrivelV4::UserSettings launcher_settings_snapshot() {
    KestrivelV4::UserSettings s = KestrivelV4::load_user_settings(g_lnch_settings_path);
    s.has_volume = true, s.volume = host_volume_get();
    s.has_vsync = true, s.vsync = g_video_vsync;
    // This flag is not simply switched on: the helper decides from whether the file already had
    // the key and from the current value, so it needs the flag as loaded.
    s.has_render_thread = render_thread_setting_kept(s.has_render_thread, g_render_thread);
    s.render_thread = g_render_thread;
    s.has_present_thread = true, s.present_thread = g_present_thread;
    s.has_renderer = true, s.renderer = g_video_renderer;
    s.has_frame_generation = true, s.frame_generation = g_frame_generation;
    s.has_frame_interpolation = true, s.frame_interpolation = g_frame_interpolation;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = g_frame_interpolation_fps;
    s.has_fullscreen = true, s.fullscreen = g_fullscreen;
    s.has_aspect_ratio = true, s.aspect_ratio_num = g_video_aspect_num, s.aspect_ratio_den = g_video_aspect_den;
    s.has_fast_forward_speed = true, s.fast_forward_speed = g_fast_forward_preference;
    s.has_fast_forward_mode = true, s.fast_forward_toggle = g_fast_forward_toggle_mode;
    s.has_skip_launcher = true, s.skip_launcher = g_run.settings_skip_launcher;
    for (int p = 0; p < 2; ++p) s.has_pad_deadzone[p] = true, s.pad_deadzone[p] = g_run.pad_deadzone[p];
    s.has_memcard_enable1 = true, s.memcard_enable1 = g_run.card_enabled[0];
    s.has_memcard_enable2 = true, s.memcard_enable2 = g_run.card_enabled[1];
    s.has_multitap = true, s.multitap = g_run.multitap;
    s.has_multitap_analog = true, s.multitap_analog = g_run.multitap_analog;
    s.has_rewind_pad = true, s.rewind_pad = g_hotkey_pad_rewind;
    s.has_save_state_menu_pad = true, s.save_state_menu_pad = g_hotkey_pad_save_state_menu;
    s.has_fast_forward_pad = true, s.fast_forward_pad = g_hotkey_pad_fast_forward;
    s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = g_hotkey_pad_fast_forward_toggle;
    for (int p = 0; p < 2; ++p) {
        s.has_pad_device[p] = true, s.pad_device[p] = g_run.pad_device[p];
        s.has_pad_mode[p] = true, s.pad_mode[p] = g_run.pad_mode[p];
    }
    s.has_language = true, s.language = g_run.language;
    // A card path is recorded only when one is set. The default names that card_shown makes up
    // stay out of the snapshot, so such a card keeps following memcard_dir.
    if (!g_run.card_path[0].empty()) s.has_memcard_card1 = true, s.memcard_card1 = g_run.card_path[0];
    if (!g_run.card_path[1].empty()) s.has_memcard_card2 = true, s.memcard_card2 = g_run.card_path[1];
    // The mouse values go in only when their set flags say they were given, as
    // launcher_player_settings_apply does for keys it finds; otherwise the snapshot keeps whatever
    // the file held.
    if (g_mouse_sensitivity_set) s.has_mouse_sensitivity = true, s.mouse_sensitivity = g_mouse_sensitivity;
    if (g_mouse_capture_set) s.has_mouse_capture = true, s.mouse_capture = g_mouse_capture_wanted;
    return s;
}

namespace {

// The shortcut slots' pad codes, in the launcher's order.
uint32_t* const kHotkeyPads[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                                  &g_hotkey_pad_fast_forward_toggle};

// The launcher offers the PS1 mouse and the GunCon for every title.
constexpr bool kMouseOffered = true, kGunconOffered = true;

// Narrows the half-open range [a, b) from both ends: " Pad 1 " ends with a = 1 and b = 6 and gives
// "Pad 1", while text of blanks alone ends with a == b and gives an empty string. The casts to
// unsigned char are needed because std::isspace is undefined for negative char values.
std::string trimmed(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// Recognises the texts that stand for no particular controller, ignoring case and outer blanks, so
// " Auto " counts. launcher_settings_fill leaves the controller name empty for them.
bool generic_gamepad_name(const std::string& device) {
    std::string d;
    for (char c : trimmed(device)) d += char(std::tolower(static_cast<unsigned char>(c)));
    return d == "auto" || d == "gamepad" || d == "controller";
}

// Gives the path a card is shown with, the default file in memcard_dir when none is set. Filling
// and reading back both compute it afresh, so memcard_dir must not change between the two, or an
// untouched default would look like a path the player typed.
std::filesystem::path card_shown(int card) {
    if (!g_run.card_path[card].empty()) return g_run.card_path[card];
    return g_run.memcard_dir / (card == 0 ? "card1.mcd" : "card2.mcd");
}

}  // namespace

// Passes the same two offer flags as launcher_device_of_source, so that both directions number the
// devices alike.
int32_t launcher_source_of_device(const std::string& device) {
    return KestrivelV4::launcher_source_from_device(device, kMouseOffered, kGunconOffered);
}

std::string launcher_device_of_source(int32_t source, const char* pad_name, const std::string& current) {
    switch (source) {
    case 4: return "guncon";
    case 3: return "mouse";
    case 1: return "keyboard";
    // Source 0 gets its text from the launcher's own helper, which is also given the current text.
    case 0: return KestrivelV4::launcher_device_from_source(0, current, kMouseOffered, kGunconOffered);
    case 2:
        if (pad_name && *pad_name) return pad_name;
        break;
    default: break;
    }
    // Reached for source 2 without a controller name and for unknown sources. A current text whose
    // own source is 0 or 1 is replaced by the generic "gamepad"; one with a higher source is kept,
    // so a controller named earlier is not lost when the record carries no name.
    return launcher_source_of_device(current) <= 1 ? std::string("gamepad") : current;
}

namespace {
// The width the launcher showed: only a different one is the player's choice.
int s_window_width_shown = 0;
}  // namespace

// The height is only a place for the clamp to write to and is dropped; the width comes back as the
// clamp leaves it.
int launcher_game_window_width(int width, int num, int den) {
    int height = 0;
    clamp_window_aspect(&width, &height, num, den);
    return width;
}

// Clearing the whole record first gives the fields skipped below a defined value, above all the
// controller names, which stay empty for keyboards, mice and generic gamepads. Anything the caller
// had put in the record is lost.
void launcher_settings_fill(DravikLauncherCSettings* out) {
    std::memset(out, 0, sizeof *out);
    out->volume = host_volume_get();
    out->vsync = launcher_vsync_from_host(g_video_vsync);
    out->fullscreen = g_fullscreen;
    out->display_aspect = launcher_aspect_from_host(g_video_aspect_num, g_video_aspect_den);
    for (int p = 0; p < 2; ++p) out->deadzone_pct[p] = deadzone_pct_from_host(g_run.pad_deadzone[p]);
    // The record gets the clamped width and not the raw setting, so it can differ from
    // g_video_win_w without the player having changed anything.
    out->window_width = launcher_game_window_width(g_video_win_w, g_video_aspect_num, g_video_aspect_den);
    // Remembered for launcher_settings_read_back, which takes a width as a choice only if it
    // differs from this one. Each fill replaces it.
    s_window_width_shown = out->window_width;
    const int highest = g_launcher_vulkan_available ? 2 : 1;
    int renderer = g_video_renderer;
    // An index the launcher cannot offer is shown as 1, and so is 0 unless the settings chose it.
    // With g_video_renderer at 2 and no Vulkan, highest is 1 and the record says 1; the read back
    // takes the index as it stands, so the host then has 1 as well.
    if (renderer < 0 || renderer > highest || (renderer == 0 && !g_run.settings_chose_renderer)) renderer = 1;
    out->renderer_index = renderer;
    out->render_thread = g_render_thread;
    out->present_thread = g_present_thread;
    out->frame_generation = g_frame_generation;
    out->frame_interp = g_frame_interpolation;
    out->interp_fps = g_frame_interpolation_fps;
    // The launcher counts speed in tenths, so 2.5 becomes 25. Rounding keeps a product that lands
    // just below a whole number from losing a tenth.
    out->fast_forward_speed = int32_t(std::lround(g_fast_forward_preference * 10));
    out->fast_forward_toggle = g_fast_forward_toggle_mode ? 1 : 0;
    out->skip_launcher = g_run.settings_skip_launcher;
    out->ui_scale = g_run.launcher_ui_scale;
    // A disabled card is sent as -1; the read back accepts only values above 0 as enabled, so 0
    // would count as off too.
    for (int c = 0; c < 2; ++c) out->memcard_enabled[c] = g_run.card_enabled[c] ? 1 : -1;
    out->multitap = g_run.multitap;
    out->multitap_analog = g_run.multitap_analog;
    // The slot number indexes kHotkeyPads, hotkey_pad_default and assist_pad alike, so the three
    // must keep the same order. Each code passes through hotkey_pad_code here as it does on the
    // way back.
    for (int slot = 0; slot < 4; ++slot)
        out->assist_pad[slot] = int32_t(hotkey_pad_code(long(*kHotkeyPads[slot]), hotkey_pad_default(slot)));
    out->record_replay = g_launcher_record_replay;
    for (int p = 0; p < 2; ++p) {
        const std::string& device = g_run.pad_device[p];
        out->player_source[p] = launcher_source_of_device(device);
        // Only a text naming a particular controller is passed on as a name. For a generic one the
        // name stays empty, and launcher_device_of_source then falls back on the current device
        // text. A name longer than the field is cut and still terminated.
        if (out->player_source[p] == 2 && !generic_gamepad_name(device))
            std::snprintf(out->pad_name[p], sizeof out->pad_name[p], "%s", trimmed(device).c_str());
        out->pad_mode[p] = g_run.pad_mode[p];
    }
    for (int c = 0; c < 2; ++c)
        std::snprintf(out->memcard_path[c], sizeof out->memcard_path[c], "%s", card_shown(c).string().c_str());
    out->disc_number = g_run.selected_disc;
    // Index 0 stands when the current language is not in the list, and the read back then takes
    // the first entry's code unless the player picks another.
    out->language_index = 0;
    for (size_t i = 0; i < g_run.languages.size(); ++i)
        if (g_run.languages[i].code == g_run.language) out->language_index = int32_t(i);
}

// Works in two passes: the record goes into the host state, with conversions and overrides
// applied, and the snapshot is then copied from that state. It therefore stores what the host
// really uses, not the launcher's raw numbers. The snapshot is expected to come from
// launcher_settings_snapshot, which set most has_ flags.
void launcher_settings_read_back(const DravikLauncherCSettings& in, KestrivelV4::UserSettings& s) {
    g_fullscreen = in.fullscreen;
    host_aspect_from_launcher(in.display_aspect, &g_video_aspect_num, &g_video_aspect_den);
    for (int p = 0; p < 2; ++p) g_run.pad_deadzone[p] = deadzone_from_pct(in.deadzone_pct[p]);
    g_render_thread = in.render_thread != 0;
    g_present_thread = in.present_thread != 0;
    g_frame_generation = in.frame_generation != 0;
    // The window width is saved only once the player picked one.
    if (in.window_width > 0 && in.window_width != s_window_width_shown) {
        g_video_win_w = in.window_width;
        // The flag and the value are set only in this branch, so an untouched window row leaves
        // the file's own key, or its absence, as loaded.
        s.has_window_width = true, s.window_width = uint32_t(g_video_win_w);
    }
    g_video_renderer = in.renderer_index;
    // The current value is passed along so that a launcher number outside 1 to 4 changes nothing.
    g_video_vsync = host_vsync_from_launcher(in.vsync, g_video_vsync);
    g_frame_interpolation = in.frame_interp != 0;
    g_frame_interpolation_fps = in.interp_fps;
    // Dividing by 10.0 and not 10 keeps the fraction: 25 becomes 2.5 before
    // psx_fast_forward_preference has its say.
    g_fast_forward_preference = psx_fast_forward_preference(in.fast_forward_speed / 10.0);
    g_fast_forward_toggle_mode = in.fast_forward_toggle != 0;
    // A slot the launcher left at 0 takes its default, as the launcher itself shows it.
    for (int slot = 0; slot < 4; ++slot)
        *kHotkeyPads[slot] = in.assist_pad[slot] ? hotkey_pad_code(long(in.assist_pad[slot]), hotkey_pad_default(slot))
                                                 : hotkey_pad_default(slot);
    host_volume_set(in.volume);
    for (int c = 0; c < 2; ++c) g_run.card_enabled[c] = in.memcard_enabled[c] > 0;
    g_run.multitap = in.multitap != 0;
    g_run.settings_skip_launcher = in.skip_launcher != 0;
    // Following the desktop again takes the key out of the file.
    if (in.ui_scale != g_run.launcher_ui_scale) {
        g_run.launcher_ui_scale = in.ui_scale;
        s.has_launcher_ui_scale = in.ui_scale > 0, s.launcher_ui_scale = in.ui_scale;
    }
    for (int p = 0; p < 2; ++p) {
        // The current text is passed in because source 2 may arrive without a name, and the device
        // in use may then have to be kept.
        g_run.pad_device[p] = launcher_device_of_source(in.player_source[p], in.pad_name[p], g_run.pad_device[p]);
        // A mod's override comes first, then the title's locked mode, and only then the launcher's
        // choice. The override is tested with >= 0 because 0 is a mode it can force, while a
        // launcher value of 0 or less means no choice and leaves the mode alone.
        if (g_mod_controller_mode_override[p] >= 0)
            g_run.pad_mode[p] = g_mod_controller_mode_override[p];
        else if (g_run.lock_mode)
            g_run.pad_mode[p] = g_run.title_pad_mode[p];
        else if (in.pad_mode[p] > 0)
            g_run.pad_mode[p] = in.pad_mode[p];
    }
    // Taken before the assignment below, so that the title's file is written only if the effective
    // value changed. Forced digital pads turn the analog multitap off whatever the launcher says.
    const bool analog_before = g_run.multitap_analog;
    g_run.multitap_analog = in.multitap_analog != 0 && !g_force_digital_pads;
    sio_set_multitap_analog(g_run.multitap_analog ? 1 : 0);
    // The title's file is written only for a change: it may sit in a folder the player cannot write.
    if (g_run.has_config && g_run.multitap_analog != analog_before &&
        !KestrivelV4::upsert_game_toml_controller_bool(g_run.config_path, "multitap_analog", g_run.multitap_analog))
        platform::log_error("could not write multitap_analog into %s", g_run.config_path.c_str());
    // The negative test has to come before the cast to size_t. An empty list accepts no index, and
    // the translation is switched only when the code really differs.
    if (in.language_index >= 0 && size_t(in.language_index) < g_run.languages.size() &&
        g_run.languages[size_t(in.language_index)].code != g_run.language) {
        g_run.language = g_run.languages[size_t(in.language_index)].code;
        text_xlate_set_language(g_run.language.c_str());
    }
    // A card path is the player's only when it differs from the one the launcher was shown.
    for (int c = 0; c < 2; ++c) {
        // Compared as paths and not as plain text. An empty field leaves the card's path as it
        // was, so clearing the field does not reset it.
        const std::string path = in.memcard_path[c];
        if (!path.empty() && std::filesystem::path(path) != card_shown(c)) g_run.card_path[c] = path;
    }

    // From here on the snapshot is copied from the host state, so this part must stay after every
    // assignment above.
    s.fullscreen = g_fullscreen;
    s.aspect_ratio_num = g_video_aspect_num, s.aspect_ratio_den = g_video_aspect_den;
    for (int p = 0; p < 2; ++p) s.pad_deadzone[p] = g_run.pad_deadzone[p];
    s.render_thread = g_render_thread, s.present_thread = g_present_thread;
    // The flag is decided again because the launcher may have changed the value since the snapshot
    // was taken.
    s.has_render_thread = render_thread_setting_kept(s.has_render_thread, g_render_thread);
    // Counts as asked for only when the thread is on and the key stays in the settings, so it
    // needs the flag from the line before.
    g_render_thread_asked = g_render_thread && s.has_render_thread;
    s.frame_generation = g_frame_generation;
    s.renderer = g_video_renderer;
    s.vsync = g_video_vsync;
    s.frame_interpolation = g_frame_interpolation, s.frame_interpolation_fps = g_frame_interpolation_fps;
    s.fast_forward_speed = g_fast_forward_preference, s.fast_forward_toggle = g_fast_forward_toggle_mode;
    s.rewind_pad = g_hotkey_pad_rewind, s.save_state_menu_pad = g_hotkey_pad_save_state_menu;
    s.fast_forward_pad = g_hotkey_pad_fast_forward, s.fast_forward_toggle_pad = g_hotkey_pad_fast_forward_toggle;
    // Read back from the host rather than from the record, so the snapshot holds the volume that
    // host_volume_set left in force.
    s.volume = host_volume_get();
    s.memcard_enable1 = g_run.card_enabled[0], s.memcard_enable2 = g_run.card_enabled[1];
    s.multitap = g_run.multitap;
    s.skip_launcher = g_run.settings_skip_launcher;
    s.multitap_analog = g_run.multitap_analog;
    s.language = g_run.language;
    for (int p = 0; p < 2; ++p) s.pad_device[p] = g_run.pad_device[p], s.pad_mode[p] = g_run.pad_mode[p];
    // The flags are set here too: a card without a path when the snapshot was taken may have been
    // given one by the launcher since.
    if (!g_run.card_path[0].empty()) s.has_memcard_card1 = true, s.memcard_card1 = g_run.card_path[0];
    if (!g_run.card_path[1].empty()) s.has_memcard_card2 = true, s.memcard_card2 = g_run.card_path[1];
}

// Takes over only keys whose has_ flag is set; a key missing from the settings leaves the run's
// present value in force.
void launcher_player_settings_apply(const KestrivelV4::UserSettings& s) {
    apply_extra_player_settings(s, g_run.keep_intro, g_run.audio_buffer_ms);
    if (s.has_fast_boot) g_run.fast_boot = s.fast_boot;
    if (s.has_bios_hle) g_run.bios_hle = s.bios_hle;
    // The scale is accepted above 0 and up to 8, and only while PSX_GTE_FOV_SCALE is absent from
    // the environment. The variable wins by merely being set, whatever its value.
    if (s.has_fov_scale && s.fov_scale > 0 && s.fov_scale <= 8 && !std::getenv("PSX_GTE_FOV_SCALE"))
        g_fov_scale = s.fov_scale;
    if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input;
    // Raising the set flag along with the value makes later snapshots record the mouse settings.
    if (s.has_mouse_sensitivity) g_mouse_sensitivity_set = true, g_mouse_sensitivity = s.mouse_sensitivity;
    if (s.has_mouse_capture) g_mouse_capture_set = true, g_mouse_capture_wanted = s.mouse_capture;
}

// False means nothing was saved, but only a failed write is logged; a snapshot that failed to
// parse or an empty settings path returns quietly.
bool launcher_settings_persist(const KestrivelV4::UserSettings& snapshot) {
    if (snapshot.parse_failed || g_lnch_settings_path.empty()) return false;
    if (KestrivelV4::save_user_settings(g_lnch_settings_path, snapshot)) return true;
    platform::log_error("could not write %s; the launcher's choices are kept for this run only",
                        g_lnch_settings_path.c_str());
    return false;
}

namespace {

// A BIOS choice counts when a selectable backend is built in or when the registry is empty;
// otherwise it depends on whether BIOS modules are supported for the program folder. When this is
// false, launcher_bios_shown shows nothing and launcher_bios_persist treats a choice as none.
bool bios_usable() {
    if (psx_bios_has_selectable() || psx_bios_registry_count == 0) return true;
    return psx_bios_module_supported(run_folders().program.c_str()) != 0;
}

std::string shown_path(const char* text) { return launcher_bios_canonical(text); }

}  // namespace

// Uses the error_code forms so that an unreadable path gives a result instead of an exception. If
// weakly_canonical fails, the absolute form of the resolved path is used in its place.
std::string launcher_bios_canonical(const char* text) {
    const std::filesystem::path p = resolve_bios_path(text);
    std::error_code ec;
    if (p.empty() || !std::filesystem::exists(p, ec)) return {};
    std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    if (ec) c = std::filesystem::absolute(p, ec);
    return c.string();
}

std::string launcher_bios_shown(const StartOptions& o) {
    s_bios_exe_dir = run_folders().program.string();
    const bool usable = bios_usable();
    std::string text;
    if (usable && o.bios_chosen && o.bios_path) text = o.bios_path;
    if (usable && text.empty()) text = read_cached_path("bios.cfg").string();
    // A text that no longer names a file gives an empty string here, just as no text does.
    std::string shown = text.empty() ? std::string() : shown_path(text.c_str());
    std::error_code ec;
    // Adoption depends on bios.cfg not existing, not on its being empty: a file that is there but
    // names nothing is taken as settled, and no search is made. Writing the find to bios.cfg also
    // keeps the next start from searching again.
    if (usable && shown.empty() && !std::filesystem::exists(sidecar_cfg_path("bios.cfg"), ec)) {
        const std::filesystem::path found = discover_retail_bios_near();
        if (!found.empty()) {
            shown = found.string();
            write_cached_path("bios.cfg", found);
            platform::log_error("setup adopted retail BIOS %s", shown.c_str());
        }
    }
    return shown;
}

// Unlike launcher_bios_shown, this neither checks that a BIOS is usable nor looks for one, and a
// remembered path whose file is gone is returned as read instead of dropped.
std::string launcher_bios_remembered() {
    const std::string text = read_cached_path("bios.cfg").string();
    if (text.empty()) return text;
    const std::string shown = shown_path(text.c_str());
    return shown.empty() ? text : shown;
}

void launcher_bios_persist(StartOptions& o, const char* launcher_bios) {
    // A path that names no file ends up empty here and is handled exactly like no choice.
    const std::string path = launcher_bios && *launcher_bios && bios_usable()
                                 ? shown_path(launcher_bios)
                                 : std::string();
    if (!path.empty()) {
        o.path_values.push_back(path);
        // bios_path is a bare pointer into the string just stored in path_values, so that entry
        // must live as long as the options are used.
        o.bios_path = o.path_values.back().c_str();
        o.bios_chosen = true;
        write_cached_path("bios.cfg", path);
        store_shared_retail_bios(path);
    } else {
        write_cached_path("bios.cfg", {});
        o.bios_path = "bios/openbios.bin";
        o.bios_chosen = false;
    }
}

// The disc position and the cards folder are settled before the early return, so they take effect
// even when the launcher hands back no disc.
void launcher_disc_persist(StartOptions& o, const char* launcher_disc, int32_t disc_number, KestrivelV4::UserSettings& snapshot) {
    const int32_t discs = int32_t(g_run.session_roster.size());
    // The position is capped at the set's size: 5 in a set of three selects disc 3. Zero or a
    // negative number keeps the present selection, and a single disc ignores the number.
    if (discs > 1 && disc_number > 0) g_run.selected_disc = std::min(disc_number, discs);
    // A folder already in the start options wins over the one in the settings.
    if (snapshot.has_memcard_dir && !snapshot.memcard_dir.empty() && !o.memcard_dir) {
        const std::filesystem::path dir = anchor_card_path(snapshot.memcard_dir);
        if (dir != g_run.memcard_dir) platform::log_notice("memory cards folder = %s", dir.c_str());
        g_run.memcard_dir = dir;
    }
    if (!launcher_disc || !*launcher_disc) return;
    // The normalized path is used for the run, for disc.cfg and for the snapshot, so all three
    // name the same image.
    const std::filesystem::path disc = normalize_disc_path_for_launch(launcher_disc);
    o.path_values.push_back(disc.string());
    o.disc_path = o.path_values.back().c_str();
    write_cached_path("disc.cfg", disc);
    snapshot.has_disc_path = true, snapshot.disc_path = disc;
    if (discs > 1) snapshot.has_disc_selected = true, snapshot.disc_selected = g_run.selected_disc;
}

namespace {

std::filesystem::path s_disc_picked;  // picked while the launcher is open; empty: none

}  // namespace

int launcher_setup_persist(void*, const char* disc, const char* bios) {
    std::error_code ec;
    if (disc && *disc) {
        // Made absolute before it is stored, since a relative path would mean another file when a
        // later start has a different working folder.
        const std::filesystem::path picked = std::filesystem::absolute(disc, ec);
        write_cached_path("disc.cfg", picked);
        // settings.toml names the disc of the next start too: it follows the pick at once, so a
        // run that ends without the launcher's own save still starts with this disc.
        s_disc_picked = normalize_disc_path_for_launch(picked);
        // The file is read afresh and only its disc is changed, so launcher choices not yet
        // confirmed are not saved along with the pick.
        KestrivelV4::UserSettings on_disk = KestrivelV4::load_user_settings(g_lnch_settings_path);
        if (!on_disk.parse_failed && !g_lnch_settings_path.empty()) {
            on_disk.has_disc_path = true, on_disk.disc_path = s_disc_picked;
            launcher_settings_persist(on_disk);
        }
    }
    if (bios && *bios) {
        const std::string canonical = launcher_bios_canonical(bios);
        // A BIOS text that names no file leaves the remembered one in place.
        if (!canonical.empty()) write_cached_path("bios.cfg", canonical);
    }
    return 0;
}

// A snapshot loaded before the pick still holds the old disc, and saving it would undo what
// launcher_setup_persist wrote. Clearing the pick afterwards keeps it from overriding a disc
// chosen later.
void launcher_disc_picked_keep(KestrivelV4::UserSettings& snapshot) {
    if (s_disc_picked.empty()) return;
    snapshot.has_disc_path = true, snapshot.disc_path = s_disc_picked;
    s_disc_picked.clear();
}

// The stored path is resolved against the data folder, and an image whose existence cannot be
// checked counts as gone.
std::string launcher_disc_remembered() {
    const std::filesystem::path stored = read_cached_path("disc.cfg");
    if (stored.empty()) return {};
    const std::filesystem::path image = resolve_persisted_disc_path(stored, run_folders().data);
    std::error_code ec;
    return !image.empty() && std::filesystem::exists(image, ec) ? image.string() : std::string();
}
