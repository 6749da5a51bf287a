// Render passes (guest frames re-executed for extra views) and stereo pairs, as the I/O decode and
// the debug server ask them.
#pragma once

#include <cstdint>

// While a pass runs: 1 when the pass lets the I/O load at phys through.
int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width);
// Nonzero while a pair published at rendered_cycle is recent enough to show: at most 24 VBlanks old.
int render_pass_stereo_pair_fresh(uint64_t rendered_cycle, uint64_t now_cycle, unsigned cycles_per_vblank);

// 0 a pass can run now; 1 or 2 backend not ready or refusing; 3 disabled after repeated faults;
// 4 netplay, resimulation, rewind or replay; 5 fast forward; 6 busy.
int psx_mod_render_pass_status();
int psx_mod_render_local_view_status();
int psx_mod_render_stereo_status();

struct RenderPassAdmission {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint64_t wanted, planned;
};

struct RenderPassFailure {
    char reason[64];
    uint64_t attempt, plan, guest_cycle;
    int32_t status, alpha_q16, struct_size;
    int32_t rect[4];
    struct {
        char reason[64], resource[32], source_path[32];
        int32_t status, active, open_gen, generation, valid, promoted, hr_scale, out_scale, wide;
        int32_t requested_w, requested_h, capture_w, capture_h;
        int32_t generation_rect[4];
        int32_t fbo_status, gl_error_before, gl_error;
    } gl;
};

// Statistics of the planner, the passes, the backend's pass work and the local views.
struct RenderPassStats {
    uint64_t plans, planned, wanted, refused, passes, aborted, discarded, watchdog, vram_leaks, nesting_repairs;
    uint64_t device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t verify_checks, verify_mismatch;
    uint64_t dropped_spu, dropped_cd, dropped_timer, dropped_dma, dropped_gpu, dropped_other;
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int32_t disabled;
    uint64_t promotions, pass_presents, blended_presents, expired, late_presents, unmatched_flips, early_presents;
    uint64_t cost_us, cost_rewarms, frame_images, journaled, image_textures, image_bytes;
    uint64_t backups_reused, pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    uint64_t spans, span_failures, local_views, local_attempts;
    RenderPassAdmission admission;
    RenderPassFailure last_failure;
    char last_abort_detail[192];
};
void render_pass_get_stats(RenderPassStats* out);

// Stereo pairs: the pair statistics and the pair last published to the presenter.
struct RenderStereoStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2], eye_hashes[2];
    int32_t eye_view[2][3];
    int32_t last_eye;
    char last_failure[64];
    uint64_t last_failed_attempt;
    int32_t last_failed_eye;
    char last_failed_reason[64];
    uint64_t retained_pair_id;
    int32_t shedding;
    uint64_t shed_streak;
    double shed_streak_ms;
    uint64_t shed_streak_max, stale_frames, budget_resets;
    double budget_ms;
    int32_t budget_source;
    uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
    double last_pair_age_ms, last_pair_ms, avg_pair_ms;
    struct {
        int32_t valid;
        uint64_t pair_id, guest_cycle;
        int32_t width, height, staged_mask, mode;
        uint64_t presents;
    } published;
};
void render_stereo_get_stats(RenderStereoStats* out);

struct RenderStereoCapture {
    uint64_t pair_id, guest_cycle;
    int32_t width, height;
    int32_t view_offset[2][3];
};
// Copies up to max capture records; the count copied.
int render_stereo_capture_records(RenderStereoCapture* out, int max);
// Arms PNG dumps of the next count published stereo pairs (at most 100) into folder.
void render_stereo_dump_arm(const char* folder, int count);
