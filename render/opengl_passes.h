// The OpenGL renderer's half of a render pass: availability, the backup and roll-back of the pass
// rectangle, confinement of VRAM writes and the verify read-backs.
#pragma once

#include <cstdint>

struct GlPassBeginDiag {
    const char* reason;    // null on success
    const char* resource;  // the last resource being made
    int32_t status;
    uint32_t fbo_status, gl_error_before, gl_error;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t capture_w, capture_h, requested_w, requested_h;
    int32_t generation_rect[4];
};

// Availability: 0 now, 1 not ready, 2 refused.
int gl_renderer_pass_unavailable();
int gl_renderer_local_view_unavailable();
int gl_renderer_pass_ready();
// Forced refusal (debug); the new value.
int gl_renderer_pass_force_refuse(int on);
// Whether in-between passes may run during netplay, as the mod interface set it.
void gl_renderer_pass_set_netplay(int allow);

// 1 started, 0 refused (gl_renderer_pass_begin_diag says why).
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
void gl_renderer_pass_end(uint32_t alpha_q16, int ok);
// 1 when a local view was ended; keep leaves its hi-res picture in place.
int gl_renderer_local_view_end(int keep);

uint32_t gl_renderer_pass_leaks();
uint64_t gl_renderer_pass_journaled();
uint64_t gl_renderer_pass_backups_reused();
// 1 when the last restore left the pass rectangle and the CPU copy exactly as before (verify mode).
int gl_renderer_pass_verify_vram();
void gl_renderer_pass_begin_diag(GlPassBeginDiag* out);
// Test hook: 1 makes every journal entry impossible, so outside writes are refused.
void gl_renderer_pass_journal_block(int on);
