// Shared between the debug server's own files: the command table, handler declarations and the
// state the command families share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

using DebugHandler = void (*)(int id, const char* line);

struct DebugServerCommand {
    const char* name;
    DebugHandler handler;
};

// 377 rows and a closing null row.
extern const DebugServerCommand s_commands[];
constexpr int kDebugCommandCount = 377;

// Runs one request line through the command table as the poll does; the reply is left in the
// reply buffer (debug_server_reply_text).
void debug_server_dispatch(const char* line);
const char* debug_server_reply_text(size_t* len);
// Hand-over waits of one second before the busy answer (30); tests shorten it.
void debug_server_set_io_wait_limit(int waits);
// Picture and dump paths a request may name: no control characters, no ".." component and the
// given extension (case-insensitive).
bool debug_output_path_ok(const char* path, const char* extension);
// The file to write for such a path: its name in its folder with links resolved, when the path
// passes debug_output_path_ok and that folder lies inside the data folder, the working folder or
// the system temporary folder. Otherwise false, with the reply's error text in refusal.
bool debug_output_target(const char* path, const char* extension, std::string& target, std::string& refusal);
// Every file a request names goes through here: the request's key (fallback when absent; a null
// fallback makes the key required) judged by debug_output_target. path is the name as given,
// target the file to write with psx::atomic_write_file. A refusal is answered here (false), with
// the command's own failure text when it has one, else with the reason.
bool debug_request_file(int id, const char* line, const char* key, const char* extension, const char* fallback,
                        std::string& path, std::string& target, const char* failure = nullptr);
// Every request passes here before its command runs: each path it names under "path", "dir" or
// "out" must have no control character and no ".." part, and the folder that holds it (or the
// nearest one above that exists) must lie inside the allowed folders. So a command cannot skip the
// rule; the commands' own checks (extension, kinds of file, links at the name) come on top.
bool debug_request_paths_allowed(const char* line, std::string& refusal);
// The same for a folder a request names: it must lie inside the allowed folders and is made
// when missing; a link or a file at its name is refused, never followed.
bool debug_request_folder(int id, const char* line, const char* key, const char* fallback, std::string& folder);

// ---- the phase sampler's data (written every millisecond by its thread) ----
constexpr int kPhaseSlots = 64, kPhaseHotSlots = 4096;
struct PhaseBucket {
    uint64_t second;
    uint32_t total, interp, native, stat, gpu, exc;
};
struct PhaseHotTable {
    const uint32_t* addr;
    const uint64_t* count;
    uint64_t total, drops;
};
// The bucket of second (slot mod 64).
PhaseBucket phase_sampler_bucket(int slot);
uint64_t phase_sampler_samples_all();
uint64_t phase_sampler_interp_all();
// The native or the static hot-address table (kPhaseHotSlots slots).
PhaseHotTable phase_sampler_hot(bool static_set);

// ---- start-up of the command families ----
void debug_exec_startup();    // pad settings
void debug_memory_startup();  // recorder settings, watchpoints
void debug_gpu_diag_startup();  // the GP1 trace ring

// ---- handlers (one per family file) ----
void cmd_not_built(int id, const char* line);
void cmd_ping(int id, const char* line);
void cmd_quit(int id, const char* line);

void cmd_frame(int id, const char* line);
void cmd_pause(int id, const char* line);
void cmd_continue(int id, const char* line);
void cmd_step(int id, const char* line);
void cmd_run_to_frame(int id, const char* line);
void cmd_set_input(int id, const char* line);
void cmd_press(int id, const char* line);
void cmd_clear_input(int id, const char* line);
void cmd_pad_status(int id, const char* line);
void cmd_input_route_append(int id, const char* line);
void cmd_input_route_start(int id, const char* line);
void cmd_input_route_stop(int id, const char* line);
void cmd_input_route_clear(int id, const char* line);
void cmd_input_route_status(int id, const char* line);
// Clears port 1's or port 2's plain pad override and its connected override.
void debug_exec_clear_plain_override(int port);
// The debug server's input route for this frame on port 1 or 2, or -1 when none plays there.
int debug_input_route_take(int port);
// A state was loaded: a route waiting for a load starts from its first step.
void debug_input_route_note_load();
// A state was loaded: when a reset on load was asked for, the frame fingerprint restarts from its
// seeds with an empty ring; 1 then.
int debug_frame_fingerprint_note_load();

// The update-poll audit around a preloaded digital route. Arming checks the settings against the
// route's steps and frame count: null when armed, else the message.
struct InputRouteStep;
const char* input_update_audit_arm(const InputRouteStep* steps, uint32_t step_count, uint32_t frames);
int input_update_audit_enabled();
uint32_t input_update_audit_clock_frames();
// Opens "update-clock.jsonl" in the capture folder when the audit is on; 0 when it cannot.
int input_update_audit_open_log();
// Switches the audit off again (the preload failed after arming it).
void input_update_audit_disable();
// Fails the run once a deadline passed with words left to accept.
void input_update_audit_watchdog();
// Writes the failure line and the access report, then ends the process with code 4.
[[noreturn]] void input_update_audit_fail(const char* reason);
// The newest DMA trace records (at most n) and SIO byte records (at most cap) as JSON files.
void debug_server_freeze_dump_dma_trace_json(FILE* out, unsigned n);
void debug_server_sio_trace_json(FILE* out, unsigned cap);
void cmd_turbo(int id, const char* line);
void cmd_turbo_state(int id, const char* line);

void cmd_get_registers(int id, const char* line);
void cmd_read_ram(int id, const char* line);
void cmd_write_ram(int id, const char* line);
void cmd_write_bulk(int id, const char* line);
void cmd_mem_words(int id, const char* line);
void cmd_vram_peek(int id, const char* line);

void cmd_gl_coh_ring(int id, const char* line);
void cmd_gl_present_ring(int id, const char* line);
void cmd_fmv_hd(int id, const char* line);
void cmd_gl_fbo_peek(int id, const char* line);
void cmd_gl_vram_diff(int id, const char* line);
void cmd_batch_sites(int id, const char* line);
void cmd_render_thread(int id, const char* line);
void cmd_texture_lod(int id, const char* line);
void cmd_texture_filter(int id, const char* line);
void cmd_accurate_blending(int id, const char* line);
void cmd_dithering(int id, const char* line);
void cmd_post_aa(int id, const char* line);
void cmd_post_shader(int id, const char* line);
void cmd_bloom(int id, const char* line);
void cmd_gl_interp(int id, const char* line);
void cmd_hd_textures(int id, const char* line);
void cmd_hd_uploads(int id, const char* line);
void cmd_watch(int id, const char* line);
void cmd_unwatch(int id, const char* line);
void cmd_dirty_break_range(int id, const char* line);
void cmd_dirty_break_clear(int id, const char* line);
void cmd_dirty_break_state(int id, const char* line);
void cmd_record_frame(int id, const char* line);
void cmd_record_frame_dump(int id, const char* line);
void cmd_record_reads_dump(int id, const char* line);

void cmd_bioscall_dump(int id, const char* line);

void cmd_savestate(int id, const char* line);
void cmd_savestate_status(int id, const char* line);
void cmd_snapshot_status(int id, const char* line);
void cmd_rewind_status(int id, const char* line);
void cmd_overlay_image(int id, const char* line);

void cmd_overlay_loader_status(int id, const char* line);
void cmd_overlay_capture_dump(int id, const char* line);
void cmd_autocompile_status(int id, const char* line);
void cmd_autocompile_run(int id, const char* line);
void cmd_overlay_candidates(int id, const char* line);
void cmd_overlay_native_ring(int id, const char* line);
void cmd_overlay_shadow_dump(int id, const char* line);
void cmd_overlay_shadow_detail(int id, const char* line);
void cmd_overlay_fp_dump(int id, const char* line);
void cmd_overlay_cps_probe(int id, const char* line);
void cmd_overlay_native_on(int id, const char* line);
void cmd_overlay_native_off(int id, const char* line);
void cmd_overlay_diff_on(int id, const char* line);
void cmd_overlay_diff_off(int id, const char* line);
void cmd_kernel_bless(int id, const char* line);
void cmd_overlay_native_block(int id, const char* line);
void cmd_overlay_native_event_granularity(int id, const char* line);
void cmd_overlay_irq_suppress_on(int id, const char* line);
void cmd_overlay_irq_suppress_off(int id, const char* line);
void cmd_overlay_irq_ratelimit(int id, const char* line);
void cmd_overlay_rescan(int id, const char* line);
void cmd_overlay_dump(int id, const char* line);
void cmd_overlay_status(int id, const char* line);
void cmd_overlay_static_entries(int id, const char* line);
void cmd_data_shards(int id, const char* line);
void cmd_dispatch_stats(int id, const char* line);
void cmd_dispatch_check(int id, const char* line);
void cmd_dispatch_tail(int id, const char* line);
void cmd_segment_misses(int id, const char* line);
void cmd_event_ring_dump(int id, const char* line);
void cmd_event_ring_tail(int id, const char* line);
void cmd_event_ring_clear(int id, const char* line);
void cmd_host_launch_timings(int id, const char* line);
void cmd_host_span_ring(int id, const char* line);
void cmd_host_profile(int id, const char* line);

void cmd_screenshot(int id, const char* line);
void cmd_screenshot_file(int id, const char* line);
void cmd_screenshot_hires(int id, const char* line);
void cmd_wide_shot(int id, const char* line);
void cmd_screenshot_wide_hires(int id, const char* line);
void cmd_wide_full(int id, const char* line);
void cmd_dump_buffer(int id, const char* line);
void cmd_present_shot(int id, const char* line);
void cmd_present_shot_seq(int id, const char* line);
void cmd_host_osd_shot(int id, const char* line);
void cmd_display_ring_get(int id, const char* line);
void cmd_display_ring_aux(int id, const char* line);
void cmd_display_ring_stats(int id, const char* line);
void cmd_present_image_ring_get(int id, const char* line);
void cmd_present_image_ring_stats(int id, const char* line);

void cmd_pgxp(int id, const char* line);
void cmd_geom_correction(int id, const char* line);
void cmd_pgxp_shadow(int id, const char* line);
void cmd_pgxp_store_ring(int id, const char* line);
void cmd_pgxp_miss_ring(int id, const char* line);
void cmd_pgxp_tri_ring(int id, const char* line);
void cmd_nclip_stats(int id, const char* line);

void cmd_latency(int id, const char* line);
void cmd_vk_perf(int id, const char* line);
void cmd_gpu_timeline(int id, const char* line);
void cmd_frame_trace(int id, const char* line);
void cmd_dynres_force(int id, const char* line);
void cmd_dynres_check(int id, const char* line);
void cmd_gpu_state(int id, const char* line);
void cmd_ws_margin(int id, const char* line);
void cmd_ws_nw(int id, const char* line);
void cmd_ws_aspect_cone_site(int id, const char* line);
void cmd_ws_backdrop_ring(int id, const char* line);
void cmd_ws_backdrop_margin(int id, const char* line);
// Tags, HUD mode, UI groups, census and backdrop stretch (debug_ws_tags.cpp).
void cmd_ws_tag_stats(int id, const char* line);
void cmd_ws_hud_mode(int id, const char* line);
void cmd_ws_ui_groups(int id, const char* line);
void cmd_ws_census(int id, const char* line);
void cmd_ws_backdrop_stretch(int id, const char* line);
void cmd_ws_dbg_stretch(int id, const char* line);
void cmd_trq6_freshfix(int id, const char* line);

void cmd_video_info(int id, const char* line);
void cmd_video_set(int id, const char* line);
void cmd_dynres(int id, const char* line);
void cmd_frame_gen(int id, const char* line);
void cmd_scanline(int id, const char* line);
void cmd_frame_perf(int id, const char* line);
void cmd_func_override(int id, const char* line);
void cmd_display_timing(int id, const char* line);
void cmd_perf(int id, const char* line);
void cmd_frame_wall_ring(int id, const char* line);
void cmd_present_ring(int id, const char* line);
void cmd_gl_ws_ablate(int id, const char* line);
void cmd_gl_wide_fast(int id, const char* line);
void cmd_gl_texwin_batch(int id, const char* line);
void cmd_render_pass_stats(int id, const char* line);
void cmd_render_pass_dump(int id, const char* line);
void cmd_render_pass_refuse(int id, const char* line);
void cmd_stereo_stats(int id, const char* line);
void cmd_stereo_dump(int id, const char* line);
void cmd_openxr_stats(int id, const char* line);
void cmd_openxr_views(int id, const char* line);
void cmd_openxr_control(int id, const char* line);
void cmd_openxr_input(int id, const char* line);
void cmd_openxr_hands(int id, const char* line);
void cmd_ws_aspect(int id, const char* line);
void cmd_ws_far_threshold(int id, const char* line);
void cmd_ws_dome(int id, const char* line);
void cmd_ws_dome_probe(int id, const char* line);
void cmd_mod_cmd(int id, const char* line);
void cmd_mod_counters(int id, const char* line);
void cmd_resident_status(int id, const char* line);
void cmd_resident_events(int id, const char* line);
void cmd_netplay_status(int id, const char* line);
void cmd_lockstep(int id, const char* line);
void cmd_lockstep_func(int id, const char* line);
void cmd_idle_skip(int id, const char* line);
void cmd_game_options(int id, const char* line);
void cmd_runtime_menu(int id, const char* line);

void cmd_history(int id, const char* line);
void cmd_get_frame(int id, const char* line);
void cmd_frame_range(int id, const char* line);
void cmd_frame_timeseries(int id, const char* line);
void cmd_first_failure(int id, const char* line);
void cmd_read_frame_ram(int id, const char* line);
void cmd_set_snapshot(int id, const char* line);
void cmd_get_snapshots(int id, const char* line);
void cmd_frame_fingerprint(int id, const char* line);

void cmd_host_key(int id, const char* line);
void cmd_host_button(int id, const char* line);
void cmd_host_mouse(int id, const char* line);
void cmd_host_pause(int id, const char* line);
void cmd_menu_host(int id, const char* line);
void cmd_debug_key(int id, const char* line);
void cmd_window_size(int id, const char* line);
void cmd_display_aspect(int id, const char* line);

void cmd_wtrace_add(int id, const char* line);
void cmd_wtrace_range(int id, const char* line);
void cmd_wtrace_del(int id, const char* line);
void cmd_wtrace_disarm_all(int id, const char* line);
void cmd_wtrace_ranges(int id, const char* line);
void cmd_wtrace_dump(int id, const char* line);
void cmd_wtrace_stats(int id, const char* line);
void cmd_wtrace_clear(int id, const char* line);
void cmd_wtrace_boot_dump(int id, const char* line);
void cmd_wtrace_boot_summary(int id, const char* line);
void cmd_wtrace_boot_stats(int id, const char* line);
void cmd_wtrace_boot_clear(int id, const char* line);
void cmd_wtrace_all_dump(int id, const char* line);
void cmd_wtrace_all_stats(int id, const char* line);
void cmd_wtrace_all_reset(int id, const char* line);
void cmd_wtrace_trans_dump(int id, const char* line);
void cmd_wtrace_trans_stats(int id, const char* line);
void cmd_wtrace_trans_reset(int id, const char* line);
void cmd_call_focus_dump(int id, const char* line);
void cmd_call_focus_stats(int id, const char* line);
void cmd_call_focus_reset(int id, const char* line);

void cmd_rtrace_arm(int id, const char* line);
void cmd_rtrace_ranges(int id, const char* line);
void cmd_rtrace_stats(int id, const char* line);
void cmd_rtrace_dump(int id, const char* line);
void cmd_rtrace_clear(int id, const char* line);
void cmd_mmio_dump(int id, const char* line);
void cmd_mmio_clear(int id, const char* line);
void cmd_a0_history(int id, const char* line);
void cmd_c0_history(int id, const char* line);
void cmd_capture_freeze(int id, const char* line);

void cmd_pc_probe_arm(int id, const char* line);
void cmd_pc_probe_dump(int id, const char* line);
void cmd_pc_probe_clear(int id, const char* line);
void cmd_cyc_watch(int id, const char* line);
void cmd_cyc_watch_dump(int id, const char* line);
void cmd_cyc_watch_clear(int id, const char* line);
void cmd_probe_trace(int id, const char* line);
void cmd_probe_clear(int id, const char* line);

void cmd_sreg_trace_dump(int id, const char* line);
void cmd_sreg_trace_find(int id, const char* line);
void cmd_sreg_trace_stats(int id, const char* line);
void cmd_sreg_trace_clear(int id, const char* line);
void cmd_thread_trace(int id, const char* line);
void cmd_thread_trace_clear(int id, const char* line);
void cmd_thread_ctx_ring(int id, const char* line);
void cmd_restore_trace(int id, const char* line);
void cmd_restore_trace_window(int id, const char* line);
void cmd_restore_trace_clear(int id, const char* line);

void cmd_irqctx_ring(int id, const char* line);
void cmd_irq_exc_stats(int id, const char* line);
void cmd_d44_ring(int id, const char* line);
void cmd_imask_trace(int id, const char* line);
void cmd_evcb_snapshot(int id, const char* line);
void cmd_evcb_walk_dump(int id, const char* line);
void cmd_evcb_walk_stats(int id, const char* line);

void cmd_callret_watch(int id, const char* line);
void cmd_ra_load_watch(int id, const char* line);
void cmd_s3_smear_watch(int id, const char* line);

void cmd_dirty_ram_stats(int id, const char* line);
void cmd_dirty_ram_unsupported(int id, const char* line);
void cmd_dirty_insn_log(int id, const char* line);
void cmd_dirty_flow_log(int id, const char* line);
void cmd_dirty_block_log(int id, const char* line);
void cmd_dirty_insn_dump_file(int id, const char* line);
void cmd_dirty_block_dump_file(int id, const char* line);
void cmd_dirty_insn_gate(int id, const char* line);
void cmd_insn_freeze(int id, const char* line);
void cmd_insn_freeze_status(int id, const char* line);
void cmd_insn_freeze_target(int id, const char* line);
void cmd_insn_freeze_snapshot(int id, const char* line);

void cmd_fntrace_arm(int id, const char* line);
void cmd_fntrace_arm_clear(int id, const char* line);
void cmd_fntrace_armed(int id, const char* line);
void cmd_fntrace_clear(int id, const char* line);
void cmd_fntrace_dump(int id, const char* line);
void cmd_fn_filter(int id, const char* line);
void cmd_fn_disable(int id, const char* line);
void cmd_fn_clear(int id, const char* line);
void cmd_fn_stats(int id, const char* line);
void cmd_fn_entry_dump(int id, const char* line);
void cmd_fn_entry_tail(int id, const char* line);
void cmd_fn_exit_dump(int id, const char* line);

void cmd_hle_dump(int id, const char* line);
void cmd_guest_tty_dump(int id, const char* line);
void cmd_bios_info(int id, const char* line);
void cmd_unknown_dispatch_log(int id, const char* line);
void cmd_vsync_query_hle(int id, const char* line);

void cmd_xprobe_arm(int id, const char* line);
void cmd_xprobe_watch(int id, const char* line);
void cmd_xprobe(int id, const char* line);
void cmd_stack_profile(int id, const char* line);
void cmd_freeze_check(int id, const char* line);
void cmd_ce_profile(int id, const char* line);
void cmd_phase_profile(int id, const char* line);
void cmd_phase_hot(int id, const char* line);
void cmd_gcp_ring(int id, const char* line);
void cmd_starv_ring(int id, const char* line);

void cmd_xlate(int id, const char* line);

void cmd_parity_ctl(int id, const char* line);
void cmd_parity_dump(int id, const char* line);
void cmd_devtrace_ctl(int id, const char* line);
void cmd_devtrace_dump(int id, const char* line);

// The cycle watch's observation of a reported guest PC.
void debug_cyc_watch_observe(uint32_t pc);

// The error reply every family uses.
void debug_reply_error(int id, const char* message);
// The error reply for what this build lacks: "<what> is not available in this build".
void debug_reply_not_built(int id, const char* what);
// printf into a string of any length.
std::string debug_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A hexadecimal address or value text ("0x" optional); false when missing or not hexadecimal.
bool debug_get_hex(const char* line, const char* key, uint32_t* out);

// ---- CD-ROM, disc and DMA ----
void cmd_cdrom_state(int id, const char* line);
void cmd_cdrom_timing(int id, const char* line);
void cmd_cdrom_bursts(int id, const char* line);
void cmd_cdrom_instant_rate(int id, const char* line);
void cmd_cd_overwrite(int id, const char* line);
void cmd_warm_cd_route(int id, const char* line);
void cmd_turbo_loads(int id, const char* line);
void cmd_turbo_audio_sink(int id, const char* line);
void cmd_load_transitions(int id, const char* line);
void cmd_cd_reinsert(int id, const char* line);
void cmd_disc_select(int id, const char* line);
void cmd_disc_tray_log(int id, const char* line);
void cmd_dma_state(int id, const char* line);
void cmd_cdrom_trace_clear(int id, const char* line);
void cmd_cdrom_command_history_clear(int id, const char* line);
void cmd_cdrom_sector_history_clear(int id, const char* line);
void cmd_dma_trace_clear(int id, const char* line);
void cmd_cdrom_trace_dump(int id, const char* line);
void cmd_cdrom_command_history(int id, const char* line);
void cmd_cdrom_sector_history(int id, const char* line);
void cmd_cdrom_sector_dump(int id, const char* line);
void cmd_cdrom_timing_dump(int id, const char* line);
void cmd_cd_read_log(int id, const char* line);
void cmd_dma_trace_dump(int id, const char* line);
void cmd_dma_cdrom_history(int id, const char* line);

// ---- SIO and controllers ----
void cmd_sio_state(int id, const char* line);
void cmd_sio_trace(int id, const char* line);
void cmd_sio_trace_window(int id, const char* line);
void cmd_sio_irq_dump(int id, const char* line);
void cmd_sio_irq_window(int id, const char* line);
void cmd_sio_ctrl_reg_trace(int id, const char* line);
void cmd_sio_ctrl_reg_window(int id, const char* line);
void cmd_sio_ctrl_reg_clear(int id, const char* line);
void cmd_sio_pc_trace(int id, const char* line);
void cmd_sio_pc_window(int id, const char* line);
void cmd_chain_trace(int id, const char* line);
void cmd_sio_arm_audit(int id, const char* line);
void cmd_sio_burst_stats(int id, const char* line);
void cmd_pace_state(int id, const char* line);

// ---- SPU, audio, MDEC and FMV ----
void cmd_spu_status(int id, const char* line);
void cmd_spu_voices(int id, const char* line);
void cmd_spu_ram(int id, const char* line);
void cmd_spu_events(int id, const char* line);
void cmd_spu_events_reset(int id, const char* line);
void cmd_audio_stats(int id, const char* line);
void cmd_audio_events(int id, const char* line);
void cmd_audio_wav(int id, const char* line);
void cmd_mdec_state(int id, const char* line);
void cmd_mdec_trace(int id, const char* line);
void cmd_mdec_trace_clear(int id, const char* line);
void cmd_fmv_state(int id, const char* line);
void cmd_fmv_chroma(int id, const char* line);

// ---- timers, interrupts and VBlank ----
void cmd_irq_state(int id, const char* line);
void cmd_cycles_to_next_event(int id, const char* line);
void cmd_timers_state(int id, const char* line);
void cmd_vblank_rate(int id, const char* line);
void cmd_disp_ring(int id, const char* line);
void cmd_sp_ring(int id, const char* line);
void cmd_dma_hold_stats(int id, const char* line);
void cmd_dma_hold_ring(int id, const char* line);

// ---- GPU ----
void cmd_gpu_opcodes(int id, const char* line);
void cmd_gpu_ring_stats(int id, const char* line);
void cmd_gpu_frame_dump(int id, const char* line);
void cmd_capture_quads(int id, const char* line);
void cmd_get_quads(int id, const char* line);
void cmd_gp1_dump(int id, const char* line);
void cmd_capture_mark(int id, const char* line);

// ---- GTE ----
void cmd_gte_state(int id, const char* line);
void cmd_gte_latch_dump(int id, const char* line);
void cmd_gte_frame_stats(int id, const char* line);
void cmd_gte_intpl_dump(int id, const char* line);
void cmd_gte_ring_dump(int id, const char* line);

// ---- memory cards ----
void cmd_mc_status(int id, const char* line);
void cmd_card_buffer_dump(int id, const char* line);
void cmd_card_txn_dump(int id, const char* line);
void cmd_card_read_summary(int id, const char* line);
void cmd_card_read_summary_reset(int id, const char* line);
void cmd_card_data_writes(int id, const char* line);
void cmd_card_data_writes_reset(int id, const char* line);
void cmd_card_handoff(int id, const char* line);
void cmd_card_mgr_trace(int id, const char* line);
void cmd_card_mgr_clear(int id, const char* line);
void cmd_card_trace_dump(int id, const char* line);

// A field parsed with base detection (decimal, "0x" hexadecimal, leading-0 octal); fallback when
// missing.
uint32_t debug_get_auto(const char* line, const char* key, uint32_t fallback);
