// The host state mods own at the start of every game session: the previous session's mod choices
// undone (overrides, pad sources and transforms, the title's save-state and rewind blocks, widescreen
// hooks, presentation requests), the values a mod may take over put back from the first session's
// baseline, save states bound to the committed mod content, texture banks and the mod arenas kept,
// and the plan's plugins activated.
#include "host/mod_session_state.h"

#include <string>

#include "host/audio/audio_out.h"
#include "host/game_setup.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_capture.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/mod_frame_interpolation.h"
#include "host/mod_presentation.h"
#include "host/netplay_glue.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/look.h"
#include "host/video/video_settings.h"
#include "mods/controller_sources.h"
#include "mods/runtime/host_enhancement_requests.h"
#include "mods/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_commit.h"
#include "mods/runtime/texture_bank_sessions.h"
#include "mods/texture_banks.h"
#include "platform/log.h"
#include "psx/cycle_scale.h"
#include "psx/draw_distance.h"
#include "psx/func_override.h"
#include "psx/gpu_renderer.h"
#include "psx/memcard.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/mod_immediate.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/widescreen.h"
#include "render/frame_timing.h"
#include "render/opengl_renderer.h"
#include "render/render_passes/render_pass_mods.h"
#include "render/render_passes/render_pass_projection.h"

ModOwnedBaseline g_mod_owned_baseline;

namespace {

void reset_mod_overrides() {
    for (int p = 0; p < 2; ++p) {
        g_mod_controller_mode_override[p] = -1;
        g_mod_controller_policy[p] = {nullptr, 1, 0};
    }
    g_p1_claimed_buttons = 0;
    g_direct_shortcut_allowed = 0;
    g_turbo_loads_enabled = false;
    g_turbo_load_wall_multiplier = 1;
    mod_controller_source_reset();
    mod_pad_transform_reset();
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    psx_mod_internal_resolution_reset();
    memcard_set_extension_codec(nullptr, nullptr);
    psx_local_mouse_clear();
    psx_keybinds_clear_session_players();
}

// The first session keeps what the configuration gave; every later one starts from it again. The
// frame periods come back only after a mod paced the guest at its own rate.
bool restore_baseline() {
    ModOwnedBaseline& b = g_mod_owned_baseline;
    const bool first = !b.valid;
    if (first) {
        b.valid = 1;
        b.vsync = g_video_vsync;
        b.interpolation = g_frame_interpolation ? 1 : 0;
        b.interpolation_fps = g_frame_interpolation_fps;
        b.auto_skip_fmv = g_auto_skip_fmv ? 1 : 0;
        b.guest_frame_period_ms = g_guest_frame_period_ms;
        b.frame_period_ms = g_frame_period_ms;
        b.rewind_enabled = g_rewind_enabled ? 1 : 0;
        b.rewind_depth = g_rewind_depth;
        b.rewind_interval = g_rewind_interval;
    } else {
        g_rewind_enabled = b.rewind_enabled != 0;
        g_rewind_depth = b.rewind_depth;
        g_rewind_interval = b.rewind_interval;
        g_video_vsync = b.vsync;
        g_frame_interpolation = b.interpolation != 0;
        g_frame_interpolation_fps = b.interpolation_fps;
        g_auto_skip_fmv = b.auto_skip_fmv != 0;
        if (g_mod_native_vblank_rate) {
            g_guest_frame_period_ms = b.guest_frame_period_ms;
            g_frame_period_ms = b.frame_period_ms;
        }
    }
    g_mod_native_vblank_rate = false;
    mod_presentation_session_reset();
    mod_frame_interpolation_session_reset();
    gr_set_texture_filter(g_video_texfilter);
    return first;
}

void reset_scene_hooks() {
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_immediate_reset();
    psx_mod_set_guest_cycle_scale_gate(0);
}

}  // namespace

void mod_session_baseline_set_video(int vsync, bool interpolation, int interpolation_fps) {
    if (!g_mod_owned_baseline.valid) return;
    g_mod_owned_baseline.vsync = vsync;
    g_mod_owned_baseline.interpolation = interpolation ? 1 : 0;
    g_mod_owned_baseline.interpolation_fps = interpolation_fps;
}

bool begin_session_mod_state(bool netplay) {
    KestrivelV4::mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);
    psx_audio_sync_set_enabled(0);
    reset_mod_overrides();
    const bool first = restore_baseline();
    if (!first) psx_ram_reset_size_request();
    psx_mod_set_texture_bank_resolver(nullptr);
    psx_mod_set_texture_bank_batching(0);
    reset_scene_hooks();
    psx_host_enh_reset();
    render_pass_reset_session();
    apply_presentation_env_overrides();

    mod_texture_banks_set_renderer_forget(gl_renderer_forget_texture_bank_range);
    if (!mod_texture_banks_begin_session(0) || !psx_mod_memory_begin_session(0)) {
        platform::log_raw("kestrivel: cannot reset enhancement resources at session start\n");
        return false;
    }
    // In a match only an own-view plan's features stay on this machine's screen.
    gpu_ws_set_local_view_only(netplay && KestrivelV4::mod_runtime_netplay_view_active() ? 1 : 0);
    psx_mod_immediate_begin_session(netplay ? 1 : 0);
    psx_projection_reset_session();
    KestrivelV4::mod_runtime_activate_plugins();
    const std::string activation = KestrivelV4::mod_runtime_activation_error();
    if (!activation.empty()) {
        platform::log_raw("kestrivel: %s\n", activation.c_str());
        return false;
    }
    func_override_install();
    if (!psx_mod_immediate_session_valid()) {
        platform::log_raw("kestrivel: immediate-selector enhancements are offline-only\n");
        return false;
    }
    std::string scope, error;
    if (!KestrivelV4::mod_runtime_savestate_scope(scope, &error) || !savestate_set_content_scope(scope.c_str())) {
        savestate_set_content_scope("invalid");
        platform::log_raw("kestrivel: cannot establish save-state scope: %s\n", error.c_str());
        return false;
    }
    if (netplay && memcard_extension_codec_active()) {
        platform::log_raw("kestrivel: selected mod uses extended memory cards, which are unsupported in netplay\n");
        return false;
    }
    // Both machines show the match's aspect when the title's profile lets the session choose one.
    if (const PSXModNetplayProfile* profile = netplay ? psx_mod_netplay_profile() : nullptr;
        profile && profile->aspects != 0) {
        const int aspect = psx_mod_netplay_aspect();
        psx_mod_set_fixed_display_aspect(aspect == 1 ? 16 : aspect == 2 ? 21 : 4, aspect == 1 || aspect == 2 ? 9 : 3);
    }
    // A match's own framing needs its local port, so the match start applies it; here only a session
    // without netplay drops what an earlier match left.
    if (!netplay) apply_netplay_local_viewport_aspect(false);
    for (int p = 0; p < 2; ++p)
        if (g_mod_controller_mode_override[p] >= 0) g_run.pad_mode[p] = g_mod_controller_mode_override[p];
    return true;
}

void mod_session_refusal_notice_tick() {
    static bool told = false;
    std::string name;
    if (!KestrivelV4::mod_runtime_plan_refused(&name)) {
        told = false;
        return;
    }
    if (told) return;
    told = true;
    const std::string text =
        "Mod patch refused: " + name + " was made for another version of this game. Playing without it.";
    host_osd_push(text.c_str(), 8000);
}
