/*
 * Builds the session's settings in layers, writing them into the run record and the globals other
 * modules read. push_game_config comes first and lays down the title's values, with disc
 * relocation between its two halves because the second half derives the bootable discs from the
 * roster. apply_user_settings then lays the player's choices over them, followed by environment
 * switches and the command-line card folder, and finally arms the saved game options and starts
 * the mods. Both return -1 to go on and another value when the start must end.
 */
#include "host/player_settings.h"
#include "host/game_setup.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/projection_scale_config.h"
#include "config/user_settings.h"
#include "debug/crash_trace.h"
#include "debug/launch_timing.h"
#include "host/command_line.h"
#include "host/disc_relocation.h"
#include "host/frame_movies.h"
#include "host/disc_roster.h"
#include "host/disc_setup.h"
#include "mods/runtime/disc_content.h"
#include "host/input/mouse_capture.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/jogcon_haptic.h"
#include "host/input/players.h"
#include "host/osd/host_osd.h"
#include "host/paths.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/look.h"
#include "host/video/session_video.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"
#include "host/widescreen_push.h"
#include "host/code_sites_push.h"
#include "launcher/launcher_services.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/mod_runtime.h"
#include "platform/input_file.h"
#include "platform/llvmpipe_threads.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/input_route.h"
#include "psx/sha256_file.h"
#include "psx/code_guard.h"
#include "psx/cycle_scale.h"
#include "psx/game_options_ram.h"
#include "psx/guest_scheduler.h"
#include "psx/memory.h"
#include "psx/precise_slicing.h"
#include "psx/sio.h"
#include "text/translation.h"

namespace fs = std::filesystem;

namespace {

const char* env_value(const char* name) { return std::getenv(name); }

// Set and beginning with '1'.
bool env_first_is_1(const char* name, bool otherwise) {
    // A variable that is set always decides: "true" or an empty text counts as off and does not
    // fall back to the title's value.
    const char* v = env_value(name);
    return v ? v[0] == '1' : otherwise;
}

// Gates are aligned to their size, so the bytes never pass the end of RAM.
uint32_t gcs_gate_read_ram(uint32_t position, uint32_t count) {
    if (!g_psx_ram || g_psx_ram_size == 0 || count == 0) return 0;
    // The mask turns an address into an offset, which relies on the RAM size being a power of two.
    // With 2 MB, 0x80010000 & 0x1FFFFF gives 0x10000.
    const uint32_t at = position & (g_psx_ram_size - 1);
    uint32_t value = 0;
    // Bytes are joined lowest address first, so 34 12 reads as 0x1234. Counts above 4 are cut to
    // what a 32-bit value holds.
    for (uint32_t i = 0; i < count && i < 4; ++i) value |= uint32_t(g_psx_ram[at + i]) << (8 * i);
    return value;
}

// First half of the title's values: identity, disc requirements and the full disc roster. It has
// to run before relocate_disc_roster, which checks and may replace the roster stored here.
void push(const KestrivelV4::GameConfig& c, const StartOptions& o) {
    const KestrivelV4::RuntimeConfig& rt = c.runtime;
    g_run.has_config = true;
    g_run.config_path = c.config_path;
    g_run.install_root = c.config_path.parent_path();
    // Who the title is, for the launcher, the disc checks and the pads.
    g_run.title_name = c.name;
    g_run.title_id = c.id;
    g_run.title_region = c.region;
    g_run.players = c.players;
    // Clamped to the range 1 to 2: a title with 4 players still gets 2 here, and a missing or zero
    // count gets 1.
    g_offline_pad_count = c.players < 1 ? 1 : c.players > 2 ? 2 : c.players;
    g_run.multitap = rt.has_multitap ? rt.multitap : true;
    g_run.has_disc_crc = c.has_disc_crc;
    g_run.disc_crc = c.disc_crc;
    // What a disc must be to be accepted, offline and for netplay.
    KestrivelV4::required_disc_sha256() = c.required_disc_sha256;
    KestrivelV4::required_disc_fps() = c.required_disc_fps;
    g_run.audio_buffer_ms = rt.buffer_ms;
    g_netplay_disc_expect.require_cue = c.require_cue;
    g_netplay_disc_expect.required_tracks = c.required_tracks;
    g_netplay_disc_expect.check_leadout = c.has_required_leadout_lba;
    g_netplay_disc_expect.required_leadout_lba = uint32_t(c.required_leadout_lba);
    g_netplay_disc_expect.required_disc_fp = c.required_disc_fp;
    // Split-screen netplay and content negotiation.
    g_netplay_local_viewport = c.local_viewport == "vertical_split";
    const std::string& a = c.local_viewport_aspect;
    // Text outside the four known aspects maps to 0, so an unknown value is accepted without an
    // error.
    g_netplay_local_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "fixed" ? 4 : a == "adaptive" ? 3 : 0;
    g_netplay_local_viewport_projection = c.local_viewport_renderer == "projection";
    g_netplay_content_negotiation = c.content_negotiation;
    KestrivelV4::mod_runtime_set_netplay_content_negotiation(g_netplay_content_negotiation);
    // The title's discs; its program set, when it has one, decides which of them this program boots.
    g_disc_metadata_roster = c.discs;
    g_disc_serials = c.disc_serials;
    g_disc_netplay_fps = c.netplay_required_disc_fps;
    g_program_discs = c.program_discs;
    push_widescreen_config(c);
    push_code_site_tables(c);
    push_nclip_sites(c);
    (void)o;
}

// The buffer holds 64 digits and a terminator. Each snprintf writes two digits and its own
// terminator, which the next pass overwrites.
std::string hex_of(const uint8_t digest[32]) {
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 64);
}

// An empty result covers a null or empty path as well as a failed read, so callers have a single
// failure to test for.
std::string file_sha256_hex(const char* path) {
    uint8_t digest[32];
    if (!path || !*path || psx_sha256_file(path, digest) != kPsxFileHashOk) return std::string();
    return hex_of(digest);
}

// The disc digest of a cue sheet with its track files; "" for any other image.
std::string relocated_disc_digest(const std::filesystem::path& image) {
    std::string ext = image.extension().string();
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    uint32_t kind = 0;
    uint8_t digest[32];
    if (ext != ".cue" || !input_route_session_asset_digest(image.c_str(), &kind, digest)) return std::string();
    return hex_of(digest);
}

// A resumed recording may name its discs by the roster it was recorded with: the relocation file
// maps them to local images. False when it was asked for and cannot be used.
bool relocate_disc_roster(const StartOptions& o) {
    const char* file = env_value("PSX_TAS_RESUME_DISC_RELOCATION");
    // Without the variable there is nothing to relocate, and that counts as success. A variable
    // that is set but empty is refused below.
    if (!file) return true;
    const char* state = env_value("PSX_TAS_RESUME_STATE");
    const char* compatible = env_value("PSX_TAS_RESUME_COMPATIBLE_BUILD");
    // Relocation is accepted only together with a disc on the command line, a resume state and the
    // compatible-build switch set to exactly "1".
    if (!*file || !o.disc_path || !state || !*state || !compatible || std::strcmp(compatible, "1") != 0) return false;
    // The digests of the active configuration and of the input route go to the loader along with
    // the roster. If either file cannot be read its digest is empty and the relocation is refused.
    const std::string first = file_sha256_hex(g_active_config_path);
    const std::string second = file_sha256_hex(env_value("PSX_INPUT_ROUTE_FILE"));
    if (first.empty() || second.empty() || !platform::input_file_refusal(file).empty()) return false;
    // The new paths are collected apart from the global roster, which is replaced only after the
    // load succeeds, so a refusal leaves the old roster whole.
    std::vector<std::filesystem::path> local;
    if (!psx_tas_disc_relocation::load(file, first, second, g_disc_metadata_roster, o.disc_path,
                                       relocated_disc_digest, &local))
        return false;
    g_disc_metadata_roster = std::move(local);
    for (size_t i = 0; i < g_disc_metadata_roster.size(); ++i)
        platform::log_notice("disc %zu relocated to %s", i + 1, g_disc_metadata_roster[i].string().c_str());
    return true;
}

// Second half of the title's values. It follows relocation because the session roster is cut from
// g_disc_metadata_roster; run earlier, it would pick up the recorded paths instead of the local
// ones.
void push_after_roster(const KestrivelV4::GameConfig& c, const StartOptions& o) {
    const KestrivelV4::RuntimeConfig& rt = c.runtime;
    g_run.session_roster = KestrivelV4::disc_roster_program_subset(g_disc_metadata_roster, g_program_discs);
    if (!g_program_discs.empty())
        platform::log_notice("program of a %zu-disc set; this build boots %zu of them (first: set disc %d)",
                             g_disc_metadata_roster.size(), g_run.session_roster.size(), g_program_discs.front());
    // The first disc this program can boot is the starting choice. apply_disc_setting may replace
    // it later with the player's.
    if (!g_run.session_roster.empty()) g_run.configured_disc = g_run.session_roster.front();
    // A cards folder inside the install root follows the data folder.
    if (rt.has_memcard_dir) {
        g_run.memcard_dir = rt.memcard_dir;
        // This applies only when a data folder was named on the command line. With an install root
        // of /games/t, a cards folder /games/t/saves has the relative path "saves" and moves to
        // user_data/saves. A folder such as /games/cards gives "../cards" and stays where the
        // title put it.
        if (o.data_dir && !run_folders().user_data.empty()) {
            const fs::path rel =
                rt.memcard_dir.lexically_normal().lexically_relative(g_run.install_root.lexically_normal());
            if (!rel.empty() && !rel.is_absolute() && rel.begin()->string() != "..")
                g_run.memcard_dir = (run_folders().user_data / rel).lexically_normal();
        }
    }
    // Disc speed, debug port, translation and the sector budget of instant reads.
    g_fast_loading_optout = rt.fast_loading_optout;
    if (rt.has_disc_speed) g_run.disc_speed = rt.disc_speed;
    g_run.debug_port = rt.has_debug_port ? rt.debug_port : 4370;
    text_xlate_init(g_run.install_root.c_str(), rt.language.c_str());
    g_run.language = rt.language;
    g_run.languages = rt.languages;
    g_run.instant_max_per_frame = rt.has_instant_max_per_frame ? rt.instant_max_per_frame : 0;
    g_run.warm_cd_routes = rt.warm_cd_routes;
    // Old load-acceleration keys are named, so that a title carrying them gets them removed.
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads)
        platform::log_notice(
            "game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
            "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.",
            rt.has_turbo_loads ? "turbo_loads" : "", rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
            rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    if (rt.turbo_audio_sink) platform::log_notice("turbo_audio_sink enabled (opt-in)");
    // Idle skip: the switch wins over the title; the build may know its own wait loops.
    g_idle_skip_enabled = env_first_is_1("PSX_IDLE_SKIP", rt.idle_skip);
    psx_idle_skip_set_host_writer(psx_host_write_word);
    const bool store_loops = env_first_is_1("PSX_IDLE_SKIP_EXT", rt.idle_skip_store_counters);
    g_idle_skip_ext = store_loops;
    psx_idle_skip_set_store_counter_sites(rt.idle_skip_store_counter_sites.data(),
                                          int(rt.idle_skip_store_counter_sites.size()));
    // The sign of the result matters: below 0 the build makes no choice and the title's site list
    // counts, 0 means the build selected no sites, and above 0 is the number it selected. With -1
    // and three listed sites the second notice reports 3; with 0 it reports none, whatever the
    // title lists.
    const int families = psx_build_idle_wait_configure();
    platform::log_notice("idle_skip %s%s", g_idle_skip_enabled ? "enabled" : "disabled",
                         families >= 0                ? " (build-selected wait family)"
                         : env_value("PSX_IDLE_SKIP") ? " (environment override)"
                                                      : "");
    if (g_idle_skip_enabled && store_loops) {
        const size_t listed = rt.idle_skip_store_counter_sites.size();
        const size_t count = families > 0 ? size_t(families) : families == 0 ? 0 : listed;
        const bool none = families == 0 || (families < 0 && listed == 0);
        platform::log_notice("idle_skip store-counter loops on%s, %zu audited site(s)%s",
                             env_value("PSX_IDLE_SKIP_EXT") ? " (environment override)" : "", count,
                             none ? " -- none listed, so nothing is skipped" : "");
    }
    push_vsync_query_sites(c);
    // The title's video values.
    g_title_scale = rt.supersampling;
    g_video_depth24_trailing_margin = rt.depth24_trailing_margin;
    g_video_depth24_trailing_margin_set = rt.has_depth24_trailing_margin;
    g_video_fmv_crop = rt.fmv_crop_to_picture;
    g_video_fmv_chroma = rt.fmv_chroma_smoothing;
    // The braces fill the record by position, so this order must match the field order of its
    // type. They also replace the whole record, which is why the fields set by name have to come
    // after it.
    g_video_pgxp = {rt.geometry_correction,     rt.perspective_texturing,     rt.pgxp_cpu_mode,
                    rt.pgxp_tolerance,          rt.has_pgxp_tolerance,        rt.pgxp_position_fallback,
                    rt.has_pgxp_position_fallback, rt.pgxp_preserve_projection, rt.pgxp_mod_only};
    g_video_pgxp.depth_buffer = rt.pgxp_depth_buffer;
    g_video_pgxp.color_correction = rt.pgxp_color_correction;
    g_video_pgxp.seam = rt.pgxp_seam;
    g_video_pgxp.depth_threshold = rt.pgxp_depth_threshold;
    // The chained assignments keep the title's own value in the g_title_ record beside the working
    // one, so it can still be read after the working value changes.
    g_video_internal_res = g_title_resolution.code = rt.internal_resolution;
    g_video_ref_lines = rt.resolution_reference_lines;
    g_video_match_max_lines = rt.match_display_max_lines;
    g_video_ss_disable_at_lines = rt.supersample_disable_at_lines;
    // An internal resolution of -2 turns dynamic resolution on even when the title leaves the
    // separate key off.
    g_video_dynres = g_title_resolution.dynamic = rt.dynamic_resolution || rt.internal_resolution == -2;
    g_video_dynres_min = g_title_resolution.minimum = rt.dynamic_resolution_min;
    g_video_aa = rt.antialiasing;
    g_video_ss_milli = g_title_resolution.supersample = rt.supersample;
    g_video_texfilter = rt.texture_filtering;
    g_video_fmv_filter = rt.fmv_filter;
    g_video_dithering = rt.dithering;
    g_video_bloom = g_title_post_look.bloom = rt.bloom;
    g_video_post_aa = g_title_post_look.post_aa = rt.antialiasing_mode;
    g_video_post_shader = g_title_post_look.shader = rt.post_shader.string();
    g_video_accurate_blending = rt.accurate_blending ? 1 : 0;
    g_video_texture_lod = rt.texture_lod;
    g_video_anisotropy = rt.anisotropic_filtering;
    g_video_scanline_strength = float(rt.scanline_strength);
    g_video_renderer = rt.renderer;
    g_video_screen = rt.crt_filter;
    g_video_scanlines = rt.scanlines;
    if (rt.window_width > 0) g_video_win_w = rt.window_width;
    g_fov_scale = psx_projection_scale_load_config(c.config_path.c_str());
    g_low_latency_input = rt.low_latency_input;
    // Two facts are kept apart: whether the render thread is used, which may come from the
    // platform default, and whether it was asked for, which is true only when the title names the
    // key and sets it to true.
    g_render_thread = rt.has_render_thread ? rt.render_thread : platform::render_thread_by_default();
    g_render_thread_asked = rt.has_render_thread && rt.render_thread;
    g_frame_generation = rt.frame_generation;
    g_frame_generation_method = rt.frame_generation_method;
    // Guest cycle scale: the switches win over the title; a scale other than 1 is announced because
    // it changes the game's speed.
    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated);
    g_psx_gcs_batch = env_first_is_1("PSX_GCS_BATCH", rt.guest_cycle_scale_batch);
    // The list is emptied before the title's gates are added, so no gate from an earlier setup
    // stays active.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const auto& g : rt.guest_cycle_scale_gate) psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
    psx_guest_cycle_scale_set(uint32_t(rt.guest_cycle_scale));
    // The title's scale is already set, and this replaces it only when the whole text is a decimal
    // number above 0. "4" is taken, while "4x", "0" and an empty text leave the title's scale in
    // place.
    if (const char* v = env_value("PSX_GUEST_CYCLE_SCALE")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        if (end != v && *end == 0 && n > 0) psx_guest_cycle_scale_set(uint32_t(n));
    }
    if (rt.guest_cycle_scale != 1)
        platform::log_raw(
            "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
            "VBlank/timers/CD/SPU/DMA unchanged)\n",
            unsigned(rt.guest_cycle_scale), rt.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
            rt.guest_cycle_scale_gated ? ", mod gate" : "", unsigned(rt.guest_cycle_scale));
    // Presentation and pacing.
    g_present_thread = rt.present_thread;
    g_video_vsync = rt.vsync;
    g_frame_interpolation = rt.frame_interpolation;
    g_frame_interpolation_fps = rt.frame_interpolation_fps;
    g_video_aspect_num = rt.aspect_w;
    g_video_aspect_den = rt.aspect_h;
    // The title's look, as the launcher offers it.
    g_launcher_vulkan_available = c.offer_vulkan;
    g_run.offer_frame_interpolation = rt.offer_frame_interpolation;
    g_run.offer_render_pipeline = rt.offer_render_pipeline;
    g_run.launcher_quick_controls = rt.quick_controls;
    g_audio_spu_hq = rt.spu_hq;
    // This record is filled by position too. The scanline strength becomes a rounded whole
    // percentage: 0.35 gives int(35 + 0.5) = 35.
    g_title_look = {rt.crt_filter,           rt.scanlines ? 1 : 0, int32_t(100.0 * rt.scanline_strength + 0.5),
                    rt.antialiasing ? 1 : 0, rt.texture_filtering, rt.fmv_filter,
                    rt.spu_hq ? 1 : 0,       rt.dithering};
    // Controller defaults of the title.
    g_auto_skip_fmv = rt.auto_skip_fmv;
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;
    g_fmv_skip_movie_id = uint32_t(rt.fmv_skip_movie_id);
    g_fmv_skip_total_table = uint32_t(rt.fmv_skip_total_table);
    // Zero or a negative value in the configuration selects 3; the cast to 16 bits happens only
    // for positive values.
    g_fmv_skip_end_total = rt.fmv_skip_end_total > 0 ? uint16_t(rt.fmv_skip_end_total) : 3;
    g_jogcon_ffb = rt.experimental_jogcon_force_feedback;
    g_jogcon_ffb_invert = rt.experimental_jogcon_force_feedback_invert;
    if (rt.experimental_jogcon_force_feedback)
        platform::log_notice(
            "EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
            "setting overrides)");
    // Besides clearing the three pad codes, the flag makes hotkey_pad_default answer 0 for these
    // actions, except for one named by the title's direct shortcut. Without it, an invalid code in
    // the player's settings would bring a Select chord back.
    if (!rt.select_shortcuts) {
        g_title_select_shortcuts = false;
        g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward = 0;
    }
    if (!rt.direct_shortcut.empty()) apply_title_direct_shortcut(rt.direct_shortcut, rt.direct_shortcut_button);
    if (rt.has_pad_modes) {
        // The mode is stored twice on purpose: pad_mode may be changed by the player's settings,
        // while title_pad_mode stays as the value that a locked mode returns to.
        g_run.title_pad_mode[0] = g_run.pad_mode[0] = rt.p1_mode;
        g_run.title_pad_mode[1] = g_run.pad_mode[1] = rt.p2_mode;
    }
    if (rt.has_p1_device) g_run.pad_device[0] = rt.p1_device;
    if (rt.has_p2_device) g_run.pad_device[1] = rt.p2_device;
    g_run.lock_mode = rt.lock_mode;
    if (rt.has_deadzone) g_run.pad_deadzone[0] = g_run.pad_deadzone[1] = rt.deadzone;
    if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2);
    g_run.multitap_analog = rt.has_multitap_analog ? rt.multitap_analog : true;
    if (rt.has_multitap_analog) sio_set_multitap_analog(rt.multitap_analog);
    sio_set_legacy_cfg(rt.legacy_pad_config);
    // Entry address, start modes, the program file and the thread scheduler's default.
    g_run.entry_pc = c.entry_pc;
    KestrivelV4::set_user_settings_install_root(g_run.install_root);
    g_run.fast_boot = rt.fast_boot;
    g_run.bios_hle = rt.bios_hle;
    g_run.keep_intro = rt.bios_hle_keep_intro;
    KestrivelV4::mod_runtime_set_hide_hidden_features(rt.hide_hidden_mod_features);
    s_openbios_allowed = rt.openbios;
    if (!c.exe.empty()) g_run.exe_path = KestrivelV4::host_resolve(g_run.install_root, c.exe);
    g_run.load_address = c.load_address;
    g_run.text_size = c.text_size;
    psx_hle_scheduler_set_default(rt.hle_scheduler);
    // The code guards' view of the title's text and where overlays may load.
    const uint32_t floor = (c.load_address + c.text_size) & 0x1FFFFFFFu;
    if (floor > 0x10000) g_overlay_region_floor = floor;
    const uint32_t lo = c.load_address & 0x1FFFFFFFu;
    // The lower bound is taken only strictly between 0x10000 and the floor. A title loaded at
    // 0x80010000 masks to exactly 0x10000 and leaves g_text_image_lo unchanged.
    if (lo > 0x10000 && lo < g_overlay_region_floor) g_text_image_lo = lo;
    // An explicit floor replaces the derived one if its physical address is at least 0x10000:
    // 0x80090000 becomes 0x90000, while 0x8000 has none of the tested bits and is ignored. The
    // environment value below passes the same test and wins because it comes last.
    if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFF0000u))
        g_overlay_region_floor = rt.overlay_region_floor & 0x1FFFFFFFu;
    if (const char* v = env_value("PSX_OVERLAY_REGION_FLOOR"); v && *v) {
        // Base 0 accepts hexadecimal with a 0x prefix as well as decimal. Text that is not a
        // number gives 0, which the bit test turns away.
        const uint32_t f = uint32_t(std::strtoul(v, nullptr, 0));
        if (f & 0x1FFF0000u) g_overlay_region_floor = f & 0x1FFFFFFFu;
    }
    platform::log_notice("overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X",
                         g_overlay_region_floor, g_text_image_lo);
    // The overlay cache is prepared only for a title that asks for it.
    g_run.overlay_cache = rt.overlay_cache;
    g_run.codegen_hash = KestrivelV4::overlay_codegen_config_hash(c);
    g_run.overlay_native_block = rt.overlay_native_block;
    g_run.overlay_capture_history = rt.overlay_capture_history;
    g_run.overlay_capture_persist_dir = rt.overlay_capture_persist_dir;
    g_run.overlay_backend = rt.overlay_backend;
    g_run.overlay_autocompile_cmd = rt.has_overlay_autocompile_cmd ? rt.overlay_autocompile_cmd : "";
    g_run.overlay_autocompile_cmd_tcc = rt.has_overlay_autocompile_cmd_tcc ? rt.overlay_autocompile_cmd_tcc : "";
    platform::log_notice("loaded game config %s (%s, %s)", c.config_path.c_str(), c.name.c_str(), c.id.c_str());
}

// Reports the failure in the log and to the player and records why the program ends. It does not
// choose the exit code; the caller returns that.
void refuse_config(const char* path, const char* what) {
    platform::log_error("failed to load --game %s: %s", path, what);
    const std::string message =
        std::string("This program could not read its configuration file and cannot start.\n\n") + path + "\n\n" + what;
    refuse_start_unreadable_config(message.c_str());
    psx_crash_trace_set_exit_origin("start_refused");
}

}  // namespace

// Returns -1 to continue, 1 when the configuration cannot be read or applied, and 2 when disc
// relocation is refused. Without an active configuration the title's values are simply not pushed,
// and the start goes on with what the globals already hold.
int push_game_config(const char* argv0, StartOptions& o) {
    (void)argv0;
    if (g_active_config_path) {
        try {
            // Loading finishes before anything is pushed, so a file that fails to parse changes no
            // global. An exception from the later steps also ends the start, but values pushed by
            // then remain.
            const KestrivelV4::GameConfig c = KestrivelV4::load_game_config(g_active_config_path);
            push(c, o);
            if (!relocate_disc_roster(o)) {
                platform::log_raw("tas-stateio: disc resource relocation rejected\n");
                return 2;
            }
            push_after_roster(c, o);
        } catch (const std::exception& e) {
            refuse_config(g_active_config_path, e.what());
            return 1;
        }
    } else if (env_value("PSX_TAS_RESUME_DISC_RELOCATION")) {
        // Relocation needs the digest of a configuration and a roster to map, so asking for it
        // without a configuration is refused rather than ignored.
        platform::log_raw("tas-stateio: disc resource relocation rejected\n");
        return 2;
    }
    // A run switch, honoured with or without a title's configuration.
    psx_precise_slice_init_from_env();
    launcher_boot_timing_mark("host:game_config_done");
    if (!g_run.title_name.empty()) s_picker_game_name = g_run.title_name;
    return -1;
}

// Lets through 0, 1 to 26, 100 to 111 and everything from 1001 up; other codes, negative ones
// included, give the fallback. So 1272 is kept, while 50 is replaced.
unsigned hotkey_pad_code(long code, unsigned fallback) {
    if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code >= 1001) return unsigned(code);
    return fallback;
}

// Gives the code an action falls back to under the title's rules. The order counts: the
// fast-forward toggle has no default at all, then the direct shortcut claims its action, and only
// then do the Select chords apply.
unsigned hotkey_pad_default(int slot) {
    if (slot == PAD_SHORTCUT_FAST_FORWARD_TOGGLE) return 0;
    // A title's direct shortcut is the default of the action it names.
    if (g_title_direct_shortcut == slot) return unsigned(title_pad_default());
    // Indexed by slot number, so the order of the entries must follow the first three shortcut
    // slots. The bounds test below keeps other slots, negative ones included, out of the table.
    static constexpr unsigned kSelectChords[] = {1272, 2040, 1528};
    return g_title_select_shortcuts && slot >= 0 && slot < 3 ? kSelectChords[slot] : 0;
}

// Environment switches for presentation. They are applied after the player's settings so that they
// win for this run. The numbers go through atoi, so a word such as "on" reads as 0 and turns a
// switch off.
void apply_presentation_env_overrides() {
    if (const char* v = env_value("PSX_LOW_LATENCY_INPUT")) g_low_latency_input = std::atoi(v) != 0;
    if (const char* v = env_value("PSX_VSYNC")) g_video_vsync = std::atoi(v);
    if (const char* v = env_value("PSX_SMOOTH_60FPS")) g_smooth_60fps = std::atoi(v) != 0;
    if (const char* v = env_value("PSX_FRAME_INTERPOLATION")) g_frame_interpolation = std::atoi(v) != 0;
    if (const char* v = env_value("PSX_FRAME_INTERPOLATION_FPS")) {
        const int fps = std::atoi(v);
        // Only 0 and rates from 90 up are taken: 120 replaces the rate, while 60 leaves the
        // earlier value.
        if (fps == 0 || fps >= 90) g_frame_interpolation_fps = fps;
    }
}

namespace {

// The finite test rejects infinity and not-a-number, either of which could come from a settings
// file or from strtod. The accepted range excludes 0 and includes 8.
bool fov_ok(double v) { return std::isfinite(v) && v > 0 && v <= 8; }

// StartOptions holds plain pointers, so the text is stored in path_values and the field points
// into it. The pointer is good only while that element lives and stays in place; removing or
// changing the entry would leave the field dangling.
void keep(StartOptions& o, const char*& field, const std::string& text) {
    o.path_values.push_back(text);
    field = o.path_values.back().c_str();
}

// Moves an unreadable settings file out of the way, so that the next save does not overwrite what
// the player wrote, and tells the player where it went.
void rename_broken_settings(const fs::path& path, const std::string& refusal) {
    fs::path bad = path;
    // This appends to the file name without a separator: settings.toml becomes settings.toml.bad.
    bad += ".bad";
    std::error_code ec;
    fs::remove(bad, ec);
    // An earlier .bad file usually does not exist, and failing to remove it is no reason to stop.
    // The code is cleared so that the message below depends on the rename alone.
    ec.clear();
    fs::rename(path, bad, ec);
    std::string text =
        refusal.empty() ? "settings.toml has a TOML syntax error" : "settings.toml was refused (" + refusal + ")";
    text += ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\n";
    text +=
        ec ? "The broken file was left at:\n" + path.string() : "The broken file was preserved as:\n" + bad.string();
    text +=
        "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
        "settings.toml will be written).";
    launcher_warning("Settings file ignored", text.c_str());
}

// The player's rewind choice: depth 50, 100, 150 or 200 and interval 1, 4, 8, 12 or 15 frames; a
// depth or interval without the on/off key turns rewind on.
void apply_rewind_setting(const KestrivelV4::UserSettings& s) {
    if (s.has_rewind)
        g_rewind_enabled = s.rewind;
    else if (s.has_rewind_depth || s.has_rewind_interval)
        g_rewind_enabled = true;
    // Depth and interval are stored even when the rewind key is off, so they do not depend on the
    // switch above. A depth of 120 becomes 50, and an interval of 10 becomes 15.
    if (s.has_rewind_depth) {
        const int d = s.rewind_depth;
        g_rewind_depth = d == 50 || d == 100 || d == 150 || d == 200 ? d : 50;
        if (g_rewind_depth != d)
            platform::log_notice("settings.toml [video] rewind_depth %d is not 50, 100, 150 or 200; using 50", d);
    }
    if (s.has_rewind_interval) {
        const int i = s.rewind_interval;
        g_rewind_interval = i == 1 || i == 4 || i == 8 || i == 12 || i == 15 ? i : 15;
        if (g_rewind_interval != i)
            platform::log_notice("settings.toml [video] rewind_interval %d is not 1, 4, 8, 12 or 15; using 15", i);
    }
}

// Settles which disc is mounted when the command line names none. It starts from the title's first
// disc, then takes the remembered path, then the remembered disc number, and last swaps out a disc
// that belongs to another program of the set.
void apply_disc_setting(StartOptions& o, const KestrivelV4::UserSettings& s) {
    if (o.disc_path) return;
    fs::path disc = o.disc_path ? fs::path(o.disc_path) : g_run.configured_disc;
    if (s.has_disc_path) disc = resolve_persisted_disc_path(s.disc_path, run_folders().data);
    const auto& subset = g_run.session_roster;
    if (subset.size() > 1) {
        if (s.has_disc_selected) {
            // Disc numbers start at 1 and are clamped to the roster: with three discs, 0 becomes 1
            // and 7 becomes 3.
            int32_t pos = s.disc_selected < 1                        ? 1
                          : s.disc_selected > int32_t(subset.size()) ? int32_t(subset.size())
                                                                     : s.disc_selected;
            g_run.selected_disc = pos;
            // The number outranks the remembered path when they disagree. With number 2 and a path
            // that is disc 1, the index 0 differs from 1, so subset[1] is mounted. If they agree,
            // the player's own path is kept.
            if (KestrivelV4::disc_roster_index(subset, disc) != pos - 1) disc = subset[size_t(pos) - 1];
            if (!disc.empty()) disc = normalize_disc_path_for_launch(disc);
        } else if (const int32_t i = KestrivelV4::disc_roster_index(subset, disc); i >= 0) {
            // With no remembered number it is derived from the path, going from an index that
            // starts at 0 to a number that starts at 1. A path outside the roster leaves the
            // number as it was.
            g_run.selected_disc = i + 1;
        }
    }
    if (!subset.empty() && disc_belongs_to_other_program(disc)) {
        platform::log_notice(
            "the remembered disc belongs to another program of this set; mounting this program's own "
            "disc instead");
        // Clamped again because the block above is skipped for a single-disc roster, where
        // selected_disc may still be outside the valid range.
        int32_t pos = g_run.selected_disc < 1 ? 1 : g_run.selected_disc;
        if (pos > int32_t(subset.size())) pos = int32_t(subset.size());
        disc = normalize_disc_path_for_launch(subset[size_t(pos) - 1]);
    }
    g_run.configured_disc = disc;
}

}  // namespace

// Lays the player's settings over the title's values, so push_game_config must have run before.
// Each has_ flag tells a key that is present from one that is absent, and an absent key leaves the
// title's value standing. The one failure that ends the start is a card folder from the command
// line that cannot be created; broken settings, options or mods are reported and the start goes
// on.
int apply_user_settings(StartOptions& o) {
    const fs::path settings_path = run_folders().data / "settings.toml";
    g_lnch_settings_path = settings_path;
    const KestrivelV4::UserSettings s = KestrivelV4::load_user_settings(settings_path);
    if (s.has_volume) host_volume_set(s.volume);
    g_run.settings_chose_renderer = s.has_renderer;
    g_player_title_select_allowed = g_title_select_shortcuts;
    apply_extra_player_settings(s, g_run.keep_intro, g_run.audio_buffer_ms);
    if (s.parse_failed) rename_broken_settings(settings_path, s.refusal);
    g_run.settings_skip_launcher = s.has_skip_launcher && s.skip_launcher;
    g_run.launcher_ui_scale = s.has_launcher_ui_scale ? s.launcher_ui_scale : 0;
    // A headless or hidden-window run is never interactive, even when the launcher was forced on
    // the command line.
    s_start_interactive = (g_headless || g_hidden_window) ? false
                                                          : start_is_interactive(o.launcher_forced, o.launcher_skipped,
                                                                                 g_run.settings_skip_launcher);
    if (s.has_renderer) {
        // A renderer named on the command line decides this run; the settings' choice is not judged.
        if (s.renderer == 2 && !g_launcher_vulkan_available && o.renderer < 0) {
            g_video_renderer = 1;
            platform::log_notice(
                "settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                "OpenGL.");
        } else {
            g_video_renderer = s.renderer;
        }
    }
    if (s.has_player_name && !s.player_name.empty()) g_run.netplay_player_name = s.player_name;
    if (s.has_lobby_url && !s.lobby_url.empty()) g_lnch_lobby_url = s.lobby_url;
    if (s.has_window_width) g_video_win_w = int(s.window_width);
    if (s.has_fov_scale) {
        if (fov_ok(s.fov_scale))
            g_fov_scale = s.fov_scale;
        else
            platform::log_error("settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)", s.fov_scale);
    }
    // Read after the settings, so a valid value here wins. The whole text has to be a number:
    // "1.5" is used, while "1.5x" and an empty text are logged and leave the value chosen so far.
    if (const char* v = std::getenv("PSX_GTE_FOV_SCALE")) {
        char* end = nullptr;
        const double f = std::strtod(v, &end);
        if (*v && end && *end == 0 && fov_ok(f))
            g_fov_scale = f;
        else
            platform::log_error("PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)", v);
    }
    if (s.has_auto_skip_fmv) g_auto_skip_fmv = s.auto_skip_fmv;
    if (s.has_turbo_loads && s.turbo_loads)
        platform::log_notice(
            "settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
            "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.");
    if (s.legacy_boot_keys_ignored)
        platform::log_notice(
            "settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines "
            "are ignored and the game's own values are used. To choose a value yourself, save the settings once in "
            "the launcher and add the line again.");
    psx_crash_trace_note_settings(s.settings_format, 2, s.legacy_boot_keys_ignored);
    if (s.has_fast_boot) g_run.fast_boot = s.fast_boot;
    if (s.has_bios_hle) g_run.bios_hle = s.bios_hle;
    if (s.has_fullscreen) g_fullscreen = s.fullscreen;
    if (s.has_aspect_ratio) g_video_aspect_num = s.aspect_ratio_num, g_video_aspect_den = s.aspect_ratio_den;
    // The defaults are worked out from the title's shortcut rules, so an invalid code in the
    // settings falls back to what the title would use and not to a fixed button.
    const unsigned rewind_default = hotkey_pad_default(PAD_SHORTCUT_REWIND);
    const unsigned menu_default = hotkey_pad_default(PAD_SHORTCUT_SAVE_STATE_MENU);
    const unsigned ff_default = hotkey_pad_default(PAD_SHORTCUT_FAST_FORWARD);
    if (s.has_rewind_pad) g_hotkey_pad_rewind = hotkey_pad_code(long(s.rewind_pad), rewind_default);
    if (s.has_save_state_menu_pad)
        g_hotkey_pad_save_state_menu = hotkey_pad_code(long(s.save_state_menu_pad), menu_default);
    if (s.has_fast_forward_pad) g_hotkey_pad_fast_forward = hotkey_pad_code(long(s.fast_forward_pad), ff_default);
    // Infinity or not-a-number would be useless as a speed, so either one is replaced by 4.0.
    if (s.has_fast_forward_speed)
        g_fast_forward_preference = std::isfinite(s.fast_forward_speed) ? s.fast_forward_speed : 4.0;
    if (s.has_fast_forward_mode) g_fast_forward_toggle_mode = s.fast_forward_toggle;
    if (s.has_fast_forward_toggle_pad)
        g_hotkey_pad_fast_forward_toggle = hotkey_pad_code(long(s.fast_forward_toggle_pad), 0);
    apply_rewind_setting(s);
    // A BIOS already chosen for this run is left alone. Otherwise the anchored path is a temporary
    // string, so keep() has to store it before the pointer can refer to it.
    if (s.has_bios_path && !s.bios_path.empty() && !o.bios_chosen) {
        keep(o, o.bios_path, anchor_on_exe_dir(s.bios_path).string());
        o.bios_chosen = true;
    }
    apply_disc_setting(o, s);
    if (s.has_memcard_dir) g_run.memcard_dir = anchor_card_path(s.memcard_dir);
    if (s.has_memcard_card1) g_run.card_path[0] = anchor_card_path(s.memcard_card1);
    if (s.has_memcard_card2) g_run.card_path[1] = anchor_card_path(s.memcard_card2);
    if (s.has_memcard_enable1) g_run.card_enabled[0] = s.memcard_enable1;
    if (s.has_memcard_enable2) g_run.card_enabled[1] = s.memcard_enable2;
    if (s.has_multitap) g_run.multitap = s.multitap;
    if (s.has_jogcon_force_feedback) g_jogcon_ffb = s.jogcon_force_feedback;
    if (s.has_multitap_analog) {
        // The value goes to the run record and to the serial port code, and the two must be
        // changed together, as they are again below when the pads are forced to digital.
        g_run.multitap_analog = s.multitap_analog;
        sio_set_multitap_analog(s.multitap_analog);
    }
    if (s.has_language) {
        g_run.language = s.language;
        text_xlate_set_language(s.language.c_str());
    }
    for (int p = 0; p < 2; ++p) {
        if (s.has_pad_device[p]) g_run.pad_device[p] = s.pad_device[p];
        if (s.has_pad_mode[p]) g_run.pad_mode[p] = s.pad_mode[p];
        if (s.has_pad_deadzone[p]) g_run.pad_deadzone[p] = s.pad_deadzone[p];
    }
    // The shared key comes after the values for each pad and overwrites both, so it wins when a
    // file holds both forms.
    if (s.has_deadzone) g_run.pad_deadzone[0] = g_run.pad_deadzone[1] = s.deadzone;
    // The companion flag records that the player made a choice, which the value alone could not
    // show.
    if (s.has_mouse_sensitivity) g_mouse_sensitivity_set = true, g_mouse_sensitivity = s.mouse_sensitivity;
    if (s.has_mouse_capture) g_mouse_capture_set = true, g_mouse_capture_wanted = s.mouse_capture;
    g_offline_pad_count = g_run.players < 1 ? 1 : g_run.players > 2 ? 2 : g_run.players;
    if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input;
    // A player's answer also counts as an explicit request, whichever way it goes; false clears a
    // request made by the title.
    if (s.has_render_thread) g_render_thread = g_render_thread_asked = s.render_thread;
    if (s.has_present_thread) g_present_thread = s.present_thread;
    if (s.has_frame_generation) g_frame_generation = s.frame_generation;
    if (s.has_vsync) g_video_vsync = s.vsync;
    if (s.has_frame_interpolation) g_frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps) g_frame_interpolation_fps = s.frame_interpolation_fps;

    // A locked pad mode reverts to the title's.
    g_force_digital_pads = false;
    g_controller_mode_locked = g_run.lock_mode;
    // This has to follow the loop over the player's pads, whose modes it undoes. Only when both
    // ports are locked to mode 2 are digital pads forced, and multitap analog is then switched off
    // even if the player had just turned it on.
    if (g_controller_mode_locked) {
        g_run.pad_mode[0] = g_run.title_pad_mode[0];
        g_run.pad_mode[1] = g_run.title_pad_mode[1];
        if (g_run.title_pad_mode[0] == 2 && g_run.title_pad_mode[1] == 2) {
            g_force_digital_pads = true;
            g_run.multitap_analog = false;
            sio_set_multitap_analog(0);
        }
    }
    // Movie skipping and turbo loads belong to mods; the old settings are dropped with a word.
    if (g_auto_skip_fmv) {
        platform::log_notice("Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value");
        g_auto_skip_fmv = false;
    }
    if (g_turbo_loads_enabled) {
        platform::log_notice("Turbo loads is mod-owned on PSX; ignoring the legacy value");
        g_turbo_loads_enabled = false;
    }
    // Last among the presentation values, since a settings key applied after this call would undo
    // the environment's choice.
    apply_presentation_env_overrides();
    // A cards folder from the command line must exist before anything is written into it.
    if (o.memcard_dir) {
        fs::path dir(o.memcard_dir);
        // A relative folder is taken from the data folder and not from the current directory:
        // "cards" becomes cards inside the data folder.
        if (!KestrivelV4::host_path_is_absolute(dir)) dir = run_folders().data / dir;
        dir = dir.lexically_normal();
        g_run.memcard_dir = dir;
        // Card files named in the settings would still point to their old places, so both are
        // dropped in favour of the folder given for this run.
        g_run.card_path[0].clear();
        g_run.card_path[1].clear();
        std::error_code ec;
        fs::create_directories(dir, ec);
        // An existing folder is not an error for create_directories; the second test makes sure
        // that what stands at the path really is a folder.
        if (ec || !fs::is_directory(dir)) {
            const std::string err = ec ? ec.message() : std::string("not a folder");
            platform::log_error("cannot create --memcard-dir %s: %s", dir.c_str(), err.c_str());
            const uint32_t seq = s_player_message_seq;
            const std::string text = "The folder for memory cards could not be created, so the game cannot start.\n\n" +
                                     dir.string() + "\n\n" + err;
            return refuse_start("memcard_dir", "Save folder could not be created", text.c_str(), seq);
        }
        platform::log_notice("CLI writable-state directory = %s", dir.c_str());
    }
    // The fallback must be in place before the options file below is named, since that file is
    // kept in the card folder.
    if (g_run.memcard_dir.empty()) g_run.memcard_dir = run_folders().data;
    // Game options in guest RAM are restored now and saved at exit.
    if (g_run.has_config) {
        try {
            const auto options = KestrivelV4::load_game_options(g_run.install_root / "game_options.toml");
            if (!options.empty()) {
                // The lists run in parallel: entry i of each describes the same option, so every
                // pass must add one element to all five. The names are pointers into the loaded
                // options, which have to stay alive and unchanged while the pointers are used.
                std::vector<uint32_t> addresses, sizes;
                std::vector<const char*> names;
                std::vector<int32_t> minimums, maximums;
                for (const auto& opt : options) {
                    addresses.push_back(opt.addr);
                    sizes.push_back(uint32_t(opt.size));
                    names.push_back(opt.name.c_str());
                    // An option without a range gets the full 32-bit limits, which no value can
                    // exceed.
                    minimums.push_back(opt.has_range ? int32_t(opt.min) : INT32_MIN);
                    maximums.push_back(opt.has_range ? int32_t(opt.max) : INT32_MAX);
                }
                // The file is named after the title's id, which keeps titles sharing a card folder
                // apart; a title without an id uses game.options.
                const fs::path store =
                    g_run.memcard_dir / ((g_run.title_id.empty() ? std::string("game") : g_run.title_id) + ".options");
                game_options_configure(store.c_str(), addresses.data(), sizes.data(), names.data(), minimums.data(),
                                       maximums.data(), int(options.size()));
                platform::log_notice("game options persistence armed (%d field(s)) -> %s", int(options.size()),
                                     store.c_str());
            }
        } catch (const std::exception& e) {
            platform::log_error("game_options.toml ignored: %s", e.what());
        }
    }
    // Mods of the title. Each media preparer call is one "media_provider" launch-timing record.
    KestrivelV4::mod_prepare_timing_hook() = [](const std::string& package_id, const std::string& feature_id) {
        // std::function needs a callable that can be copied, so the timing scope is held by a
        // shared pointer that the returned callback carries along.
        auto scope = std::make_shared<KestrivelV4::HostLaunchTimingScope>(KestrivelV4::kLaunchMediaProvider,
                                                                          package_id.c_str(), feature_id.c_str());
        return std::function<void(bool)>([scope](bool ok) mutable {
            if (ok) scope->set_ok();
            // Releasing the scope inside the call lets the record end when the preparer reports
            // its result, and not whenever the callback object happens to be destroyed. The lambda
            // is mutable for this reason.
            scope.reset();
        });
    };
    std::string error;
    // Read only after the disc settings have been applied, so the mods are given the disc that was
    // finally chosen, with the command line's disc first.
    const fs::path chosen_disc = o.disc_path ? fs::path(o.disc_path) : g_run.configured_disc;
    if (!KestrivelV4::mod_runtime_initialize(run_folders().program / "mods", g_run.title_id, g_run.entry_pc,
                                             chosen_disc, &error))
        platform::log_error("mods unavailable: %s", error.c_str());
    return -1;
}
