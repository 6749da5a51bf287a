#include "host/frame.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "codegen/code_provider.h"
#include "codegen/overlay_autocapture.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/host_timing.h"
#include "host/audio/audio_out.h"
#include "host/debug_services.h"
#include "host/fps_readout.h"
#include "host/frame_hooks.h"
#include "host/frame_loads.h"
#include "host/frame_movies.h"
#include "host/frame_report.h"
#include "host/host_events.h"
#include "host/input/local_mouse.h"
#include "host/input/mouse_capture.h"
#include "host/input/pad_capture.h"
#include "host/input/pad_sampling.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/input/rumble.h"
#include "host/menu_host.h"
#include "host/menus/disc_tray.h"
#include "host/menus/menus.h"
#include "host/mod_presentation.h"
#include "host/mod_session_state.h"
#include "host/netplay_glue.h"
#include "host/netplay_timing.h"
#include "host/openxr_ready.h"
#include "host/osd/host_osd.h"
#include "host/post_load_probe.h"
#include "host/presentation.h"
#include "host/replay/replay_frame.h"
#include "host/rewind_pause_loop.h"
#include "host/runtime_menu_loop.h"
#include "host/runtime_perf.h"
#include "host/savestate_menu.h"
#include "host/session.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/stop_check.h"
#include "host/test_fault.h"
#include "host/video/cadence.h"
#include "host/video/dynres_tick.h"
#include "host/video/video_settings.h"
#include "host/video/widescreen_projection.h"
#include "mods/controller_sources.h"
#include "mods/disc_layer.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "platform/log.h"
#include "psx/cdrom.h"
#include "psx/cpu_dispatch.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/guest_scheduler.h"
#include "psx/input_route.h"
#include "psx/replay.h"
#include "psx/rewind.h"
#include "psx/sio.h"
#include "render/frame_timing.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"
#include "render/render_passes/render_pass_mods.h"

int s_render_thread_tried = 0;

namespace {

void (*s_observer)(const char*) = nullptr;

inline void step(const char* name) {
    if (s_observer) s_observer(name);
}

// Pad words for both ports when no local sampling runs (headless).
// The override writer notes its word for the self-check; a neutral port is noted as it stands.
void headless_pads(int input_override) {
    if (replay_session_owns_p1()) {
        apply_replay_p1_to_sio();
        return;
    }
    uint16_t mash = 0xFFFF;
    if (input_override >= 0) {
        apply_input_override_to_sio(input_override);
    } else if (psx_selfcheck_mash_override(&mash)) {
        apply_input_override_to_sio(mash);
    } else {
        for (int port = 0; port < 2; ++port) {
            PsxNetPad pad = pad_neutral();
            if (pad_ext_resolve(pad_ext_headless_ops(), port, &pad)) {
                psx_pad_apply_to_sio(port, &pad);
                psx_selfcheck_note_pad(port, pad.buttons, pad.sticks[0], pad.sticks[1], pad.sticks[2], pad.sticks[3],
                                       pad.mode);
                continue;
            }
            sio_set_pad_state_slot(port, 0xFFFF);
            uint8_t s[4];
            sio_get_pad_sticks(port, s);
            psx_selfcheck_note_pad(port, 0xFFFF, s[0], s[1], s[2], s[3], uint8_t(sio_get_pad_analog(port) ? 1 : 0));
        }
    }
}

int64_t s_exit_after_ms = -1;
uint32_t s_turbo_present_phase = 0;
uint32_t s_fmv_skip_present_phase = 0;
uint64_t s_exit_first_ticks = 0;

// The run ends by itself once PSX_EXIT_AFTER_MS of wall time have passed since the first frame.
void exit_timer_tick() {
    if (s_exit_after_ms < 0) {
        const char* v = std::getenv("PSX_EXIT_AFTER_MS");
        s_exit_after_ms = (v && *v) ? std::strtoll(v, nullptr, 10) : 0;
        if (s_exit_after_ms < 0) s_exit_after_ms = 0;
        s_exit_first_ticks = SDL_GetTicks64();
        if (s_exit_after_ms > 0) {
            platform::log_notice("will exit after %lld ms (PSX_EXIT_AFTER_MS)", (long long)s_exit_after_ms);
        }
    }
    if (s_exit_after_ms > 0 && SDL_GetTicks64() - s_exit_first_ticks >= uint64_t(s_exit_after_ms)) {
        platform::log_notice("PSX_EXIT_AFTER_MS reached, exiting");
        psx_crash_trace_set_exit_origin("exit_after_ms");
        compile_captured_code_at_quit();
        std::exit(0);
    }
}

// Periodic overlay capture, then the compiler's step: it registers at most one finished shard.
void code_upkeep() {
    step("code_upkeep");
    uint64_t span = g_debug_hooks.host_span_begin();
    uint64_t start = SDL_GetPerformanceCounter();
    overlay_autocapture_tick();
    runtime_perf_section_end(start, &g_runtime_perf_autocapture);
    g_debug_hooks.host_span_end(kHostSpanAutocaptureTick, span, 0);
    const PsxCodeProvider* provider = code_provider_active();
    if (!provider->poll_main) return;
    span = g_debug_hooks.host_span_begin();
    start = SDL_GetPerformanceCounter();
    provider->poll_main();
    runtime_perf_section_end(start, &g_runtime_perf_provider_poll);
    g_debug_hooks.host_span_end(kHostSpanProviderPoll, span, 0);
}

}  // namespace

void host_frame_set_step_observer(void (*observer)(const char*)) { s_observer = observer; }

uint64_t host_frame_counter() { return uint64_t(s_frame_count); }

void host_frame_set_counter(uint64_t frame) { s_frame_count = frame; }

void host_frame_session_reset() {
    s_frame_count = 0;
    present_session_reset();
    frame_loads_reset();
    frame_movies_reset();
    presentation_session_reset();
    fps_readout_session_reset();
    pad_shortcuts_session_reset();
}

namespace {

// The picture to the window, unless a rule holds it back (a netplay frame's 24-bit or catch-up skip, the
// GPU's 24-bit hold).
void present_unless_held(bool netplay_frame) {
    if (netplay_frame && (netplay_depth24_present_skip() || netplay_catchup_present_skip())) return;
    if (gpu_depth24_present_hold_tick()) return;
    step("present");
    latency_ring_mark(2);
    if (present_routed_frame()) netplay_note_new_picture();
    latency_ring_mark(3);
}

// A rollback match's live tick shows its picture before the tick ends: the end's work (its snapshot,
// its digest, the load that begins a correction and the replay after it) then comes after the
// picture, not between the pacer's release and it. True once the picture's present was decided here
// (shown, or left out by the netplay rules that skip a picture).
bool present_rollback_tick_first() {
    if (g_headless || !psx_netplay_rollback_mode() || psx_netplay_is_resimulating() || psx_selfcheck_resim_active() ||
        fast_forward_held_this_frame())
        return false;
    if (g_present_window) refresh_host_display_cadence(0, 0);
    // The window's aspect reaches this picture, not the next: it follows a resize at once.
    adaptive_aspect_frame();
    present_unless_held(true);
    return true;
}

}  // namespace

VBlankFrameResult* sdl_vblank_present_body(VBlankFrameResult* out) {
    *out = VBlankFrameResult{0, 0, -1};
    psx_scheduler_top_level_resume_clear();
    step("debug_server_poll");
    debug_server_poll();
    s_frame_count += 1;
    step("frame_count");

    step("input_route_boundary");
    const int route = input_route_session_boundary();
    if (route >= 0) {
        psx_crash_trace_set_exit_origin("input_route_markers_complete");
        std::exit(route);
    }
    int input_override = input_route_session_release_override();
    int port2_override = -1;
    if (input_override < 0) {
        input_override = debug_server_get_input_override();
        port2_override = debug_server_get_input_override_port2();
    }
    host_frame_stamp(int(s_frame_count), int(uint32_t(g_dirty_ram_insns_run)), 0);
    {
        const bool mouse_player = g_players[0].kind == PLAYER_DEVICE_MOUSE || g_players[1].kind == PLAYER_DEVICE_MOUSE;
        psx_local_mouse_begin(g_present_window, !mouse_player && local_mouse_live(input_override));
    }
    frame_report_tick();
    exit_timer_tick();
    host_stop_check();
    audio_buffer_line_tick();
    fps_readout_tick();
    code_upkeep();

    step("disc_requests");
    int disc_pending = 0;
    const int disc_wanted = mod_runtime_disc_request(&disc_pending);
    if (psx_disc_tray_auto_poll(disc_wanted, disc_pending) > 0)
        host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);
    mod_session_refusal_notice_tick();
    if (g_headless && psx_runtime_menu_is_open()) runtime_menu_host_loop();

    step("pad_claims");
    pad_shortcut_claims_update();

    if (!g_headless) {
        step("drain_host_events");
        if (!drain_host_events()) return out;
        host_pause_service();
        step("pad_hotkeys");
        host_pad_hotkeys_poll();
        mouse_capture_sync();
        psx_rewind_note_frame();
        psx_rewind_present_tick(SDL_GetTicks());
        if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
        if (savestate_menu_open) savestate_menu_host_pause_loop();
        if (psx_rewind_is_open()) rewind_host_pause_loop();
        if (psx_host_pause_depth() > 0) host_pause_loop();
    } else {
        // Headless runs keep a history too, so the debug server can report and load it.
        psx_rewind_note_frame();
        if (psx_host_pause_depth() > 0) host_pause_loop();
    }

    // A replay takes player 1 over before the ports are fed (the self-check owns input otherwise).
    step("replay_frame");
    if (!psx_selfcheck_input_locked()) replay_frame_boundary(&input_override);

    out->netplay_frame = psx_netplay_active();
    out->input_override = input_override;
    step("controller_ports");
    mod_controller_source_begin_frame();
    bool presented = false;
    if (out->netplay_frame) {
        presented = present_rollback_tick_first();
        // The admitted pads are on the ports already; the tick ends here.
        netplay_finish_tick();
        // A check enabled before the match started switches itself off here, once.
        psx_selfcheck_finish_frame(1);
    } else {
        if (!psx_selfcheck_replay_input()) {
            if (g_headless)
                headless_pads(input_override);
            else
                sample_pad_into_sio(input_override);
            apply_input_override_port(port2_override);
            env_pad_hold_apply();
        }
        psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
    }
    latency_ring_frame_begin();
    step("rumble");
    rumble_frame(g_headless);

    const bool resim = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
    if (!resim) cdrom_savestate_boost_vblank();
    step("widescreen_projection");
    adaptive_aspect_frame();
    widescreen_projection_frame();
    step("frame_hooks");
    frame_hooks_run();
    const bool fast_forward_held = fast_forward_held_this_frame();
    step("load_decision");
    const FrameLoads loads = frame_loads_decide(out->netplay_frame ? 1 : 0, psx_selfcheck_resim_active() ? 1 : 0);
    host_debug_services_vblank(static_cast<uint32_t>(s_frame_count), loads.reading, loads.loading, loads.turbo);
    step("movie_skip");
    const int movie = frame_movie_skip(out->netplay_frame ? 1 : 0, psx_selfcheck_resim_active() ? 1 : 0);
    step("audio_handoff");
    frame_audio_handoff(loads.turbo, movie, fast_forward_held, resim);
    // The enhancement passes treat turbo and movie-skip frames as fast forward.
    s_presentation_fast_forward = loads.turbo || movie ? 1 : 0;
    render_pass_note_fast_forward(s_presentation_fast_forward || fast_forward_held ? 1 : 0);

    if (g_headless) {
        step("headless_end");
        out->skip_present = 1;
        return out;
    }
    bool paced = false;
    if (g_present_window) refresh_host_display_cadence(0, 0);
    if (fast_forward_held) paced = true;
    if (fast_forward_frame(fast_forward_held)) {
        out->skip_present = 1;
        return out;
    }
    if (loads.turbo && !out->netplay_frame) {
        // Turbo shows one frame in 30 and runs unpaced, or at the wall multiplier when above 1.
        if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0) {
            frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / g_turbo_load_wall_multiplier);
            latency_ring_mark(1);
        }
        paced = true;
        if (++s_turbo_present_phase % 30 != 0) {
            out->skip_present = 1;
            return out;
        }
    } else {
        s_turbo_present_phase = 0;
    }
    // A skipped movie shows one frame in 30.
    if (movie && (s_fmv_skip_present_phase = (s_fmv_skip_present_phase + 1) % 30) != 0) {
        out->skip_present = 1;
        return out;
    }
    if (!paced && !out->netplay_frame && !psx_selfcheck_resim_active() && present_should_wall_pace()) {
        step("pacer_wait");
        const uint64_t wait0 = SDL_GetPerformanceCounter();
        // The debug server is answered while the frame waits: a guest whose own VBlank wait is
        // passed leaves few other chances in a frame.
        frame_pacer_wait(&s_frame_pacer, g_frame_period_ms, debug_server_poll);
        g_frame_report_wait_ticks += SDL_GetPerformanceCounter() - wait0;
        if (g_dynres.active) g_dynres.pace_wait_ticks += SDL_GetPerformanceCounter() - wait0;
        runtime_perf_section_end(wait0, &g_runtime_perf_pacer);
    }
    latency_ring_mark(1);
    // A netplay frame's ports hold the agreed inputs of its tick (a replayed tick's included): the
    // live pad reaches the match only through its staged sample.
    if (g_low_latency_input && !out->netplay_frame && !psx_selfcheck_input_locked()) {
        // No local mouse exists in this build: events are only pumped before the pads are taken again.
        SDL_PumpEvents();
        sample_pad_into_sio(input_override);
        apply_input_override_port(port2_override);
        env_pad_hold_apply();
        latency_ring_restamp_input();
    }
    if (presented) return out;
    // A replayed tick was shown when it first played: nothing is presented until live play goes on.
    if (out->netplay_frame && psx_netplay_is_resimulating()) return out;
    present_unless_held(out->netplay_frame != 0);
    return out;
}

namespace {

// One start attempt per process, on the first frame after the switch was set; then a boundary at
// every guest frame.
void render_thread_frame() {
    if (!g_render_thread) return;
    if (!s_render_thread_tried) {
        s_render_thread_tried = 1;
        gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
        // Without a GL context (software presentation) the start refuses.
        if (gr_backend() == 1 && gl_renderer_render_thread_start(g_render_thread_frames)) {
            apply_present_cadence();
            log_present_cadence();
            platform::log_notice("render thread on (OpenGL, %d frame(s) in flight)", g_render_thread_frames);
            if (g_frame_generation) {
                gl_renderer_set_frame_generation_method(g_frame_generation_method);
                gl_renderer_set_frame_generation(1);
                platform::log_notice("Smooth motion (frame generation) on (render thread, from surplus only)");
            }
        } else {
            if (g_render_thread_asked)
                platform::log_notice(
                    "render thread requested but not started (needs the OpenGL backend without netplay, frame "
                    "interpolation or a 24-bit display)");
            if (g_frame_generation)
                platform::log_notice("Smooth motion (frame generation) needs the render thread; off");
        }
        std::fflush(stdout);
    }
    if (g_frame_generation) {
        const double guest_fps = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
        const double host_hz =
            g_video_vsync == 2 && g_host_refresh_max_hz > 0.0 ? g_host_refresh_max_hz : g_host_refresh_hz;
        gl_renderer_frame_gen_configure(host_hz, guest_fps);
    }
    gl_renderer_render_thread_frame_boundary();
}

}  // namespace

namespace {

// A rollback tick's wait is taken before the next VBlank's pads are read, not after its own tick was
// admitted: the pad the next admission samples is then as young as the wait allows, a frame younger.
bool s_match_wait_due = false;

// The pacer's wait answers the debug server and keeps the window at its rate while a side ahead of
// its peer pays a period of its slowing.
void match_wait_between() {
    debug_server_poll();
    netplay_hold_on_period(frame_pacer_match_left_ns());
}

void match_wait() {
    // A coordinated load counts the ticks from 0 again: a timeline of its own, with a schedule of its own.
    static uint32_t s_timeline = 0;
    if (const uint32_t timeline = psx_netplay_rb_timelines(); timeline != s_timeline) {
        s_timeline = timeline;
        s_frame_pacer = 0;
    }
    const uint64_t wait0 = SDL_GetPerformanceCounter();
    frame_pacer_wait_match(&s_frame_pacer, g_frame_period_ms, psx_netplay_sim_tick(), psx_netplay_rb_ahead_of_peer(),
                           match_wait_between);
    runtime_perf_section_end(wait0, &g_runtime_perf_pacer);
    latency_ring_mark(1);
}

}  // namespace

void sdl_vblank_present() {
    // The guest ran since the previous VBlank's end.
    static uint64_t s_guest_since = 0;
    if (s_guest_since) runtime_perf_section_end(s_guest_since, &g_runtime_perf_guest_work);
    netplay_tick_work_end(false);
    if (s_match_wait_due) {
        s_match_wait_due = false;
        if (psx_netplay_active() && psx_netplay_rollback_mode()) match_wait();
    }
    sync_guest_cadence_to_video_standard();
    VBlankFrameResult result;
    sdl_vblank_present_body(&result);
    render_thread_frame();
    if (gr_backend() == 1) gl_renderer_frame_done();
    psx_selfcheck_flush_load();
    dynres_tick();
    test_fault_tick(uint64_t(s_frame_count));
    post_load_probe_on_vblank(s_presentation_fast_forward, 0);
    runtime_perf_diag_tick();
    openxr_ready_report_tick(uint64_t(s_frame_count));
    s_guest_since = SDL_GetPerformanceCounter();
    if (!result.netplay_frame) return;
    if (psx_netplay_active()) netplay_barrier_admit(result.input_override);
    // A replayed tick or a held tip is never paced: a correction costs the guest time it needs.
    if (result.skip_present || psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding()) return;
    // A frame of catch-up after a starved link runs unpaced.
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    const bool interpolation_paces =
        g_frame_interpolation && gr_backend() == 1 && gl_renderer_interpolation_owns_cadence();
    if (!interpolation_paces && g_frame_period_ms > 0) {
        // A rollback match makes up the time its holds and waits took: the peers keep the game's speed.
        if (psx_netplay_rollback_mode()) {
            s_match_wait_due = true;
            return;
        }
        const uint64_t wait0 = SDL_GetPerformanceCounter();
        frame_pacer_wait(&s_frame_pacer, g_frame_period_ms, debug_server_poll);
        runtime_perf_section_end(wait0, &g_runtime_perf_pacer);
    }
    latency_ring_mark(1);
}
