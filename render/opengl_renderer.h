// The OpenGL renderer's services to the renderer facade, the GPU, the host and the debug server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/gpu_renderer.h"

struct SDL_Window;

// The OpenGL backend's operation table, null when it is not available.
const GpuRenderBackend* gl_backend_get();
int gl_renderer_texture_banks_supported();
int gl_renderer_pgxp_render_wanted();
int gl_renderer_select_texture_bank(int bank);
// Switches the scanline effect; returns 1 when it is on afterwards.
int gl_renderer_set_scanlines(int on, float strength);
// The television screen whose colours the window shows (the GPU's screen kinds, 0 raw to 3
// trinitron; others count as 0), and the one in force.
void gl_renderer_set_screen_kind(int kind);
int gl_renderer_screen_kind();
// Backdrop stretch of the wide margins: on/off and the stretch in percent (0: automatic).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// Ask the widescreen layer per primitive whether it is a backdrop (1, the default), else judge by
// its extent against the centre band widened by the threshold (pixels, default 24).
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;

// Fills the record through which the GPU reaches this renderer (render/opengl_hooks.h).
void gl_renderer_hooks_install();

// --- context ---
// Creates the OpenGL context on the window (made with the core-profile attributes) and every GPU
// resource; 1 when the pipeline is ready, 0 with no context left behind (the host then draws in
// software).
int gl_renderer_init_context(SDL_Window* window);
// Safe without a context or after a failed set-up; a new set-up may follow.
void gl_renderer_shutdown();
// 0 off, 1 vsync, -1 adaptive.
void gl_renderer_set_swap_interval(int interval);
// The interval in force, or -2 when it cannot be known.
int gl_renderer_get_swap_interval();

// --- render thread and present thread ---
// Starts the render thread with frames_in_flight clamped to 1..8 (and the present thread when one
// was asked for); 1 when it runs, also when it ran already.
int gl_renderer_render_thread_start(int frames_in_flight);
// Stops both threads; the GL context and the VRAM copy return to the caller.
void gl_renderer_render_thread_stop();
int gl_renderer_render_thread_active();
// Once per guest frame on the emulation thread, without the render thread: waits until the driver
// has drawn all but the last two frames, so that a driver that falls behind holds no more.
void gl_renderer_frame_done();
// Once per guest frame on the emulation thread: ends a hold when the thread may run again, and
// closes the frame in the driver (gl_renderer_frame_done's wait) on the thread that draws it.
void gl_renderer_render_thread_frame_boundary();
// Takes the GL context back for the rest of the guest frame, with every recorded command executed.
void gl_renderer_render_thread_sync(const char* reason);
// Render-thread frame-cost measurement on or off; the previous setting.
int gl_renderer_render_thread_measure(int on);
// Frames measured, total, CPU and GPU nanoseconds, GPU-timed frames, dropped frames.
void gl_renderer_render_thread_costs(uint64_t out[6]);
// Statistics as JSON members without braces; the length the whole text needs.
int gl_renderer_render_thread_json(char* buf, size_t size);
// Asks for the present thread at the next start, with slots clamped to 2..4.
void gl_renderer_set_present_thread(int want, int slots);
int gl_renderer_present_thread_active();
int gl_renderer_present_thread_json(char* buf, size_t size);
// "\"measured\":M,\"gap_ms\":[64 bucket counts]": M 1 when the swap-gap histogram is kept
// (PSX_PRESENT_TIMING); the length written, stopping early when the buffer is full.
int gl_renderer_swap_timing_json(char* buf, int size);

// --- frame generation (render thread only; every call on the emulation thread) ---
void gl_renderer_set_frame_generation(int on);
int gl_renderer_frame_generation();
// 1 selects depth reprojection, anything else draw-list replay.
void gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method();
// One precise triangle's GTE sources (3 ids, 9 view-space words, 3 projection distances, screen x, y).
void gl_renderer_fg_source(const int32_t* src_id, const int32_t* view, const int32_t* proj, const int32_t* screen_x,
                           const int32_t* screen_y);
// Once per VBlank while generation is wanted; a guest rate of 1 Hz or less is ignored.
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
// Holds generation off: why 1 over budget, anything else a step down.
void gl_renderer_frame_gen_hold(int why, double seconds);
// Share of the real-frame interval left for real rendering after the planned generated frames.
double gl_renderer_frame_gen_real_share();
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// A consistent read of the measured generation costs; never blocks the render thread.
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);

// --- live internal scale and dynamic resolution ---
struct GlDynresStats {
    int32_t scale, ceiling, pending;
    uint64_t applied, deferred, refused;
    int32_t from_scale, to_scale;
    double total_ms, drain_ms, seed_ms, rects_ms, wide_ms;
    int32_t rects;
    uint64_t reallocs, wide_reallocs;
};
// Switches dynamic resolution; on first switch-on the scale chosen becomes the ceiling (returned),
// switching off asks for the ceiling again at the next present.
int gl_renderer_set_dynamic_resolution(int on);
// The highest scale a step may use; 0 while dynamic resolution is off.
int gl_renderer_dynamic_resolution_ceiling();
// 1 when the scale can change without a restart (a context, no high-resolution window, no dual raster).
int gl_renderer_internal_scale_live_capable();
// Sets the scale (and the ceiling) now, within the GPU's limits; the scale taken, or 0.
int gl_renderer_set_internal_scale_live(int scale);
// Steps within the ceiling now (queued to the render thread when it runs); 0 when refused.
int gl_renderer_step_internal_scale_now(int scale);
// The same, applied after the next present.
int gl_renderer_request_internal_scale(int scale);
void gl_renderer_dynres_stats(GlDynresStats* out);
// Host cost ledger while dynamic resolution is on, in performance-counter ticks and counts:
// interpolation-source waits, render passes, interpolated presents, swaps, then the counts of
// interpolated presents and swaps.
void gl_renderer_host_ledger(uint64_t out[6]);

// --- VRAM coherence ---
struct GlCoherenceRecord {
    uint32_t frame;          // low half of the debug server's frame counter
    uint8_t kind;            // 1 flush, 2 fill, 3 copy_src, 4 copy, 5 draw, 6 pack, 7 ensure, 8 present, 9 upload,
                             // 10 peek, 11 diff
    int16_t x0, y0, x1, y1;  // inclusive VRAM rectangle
};
uint64_t gl_renderer_coh_total();
// Copies record n while it is still in the ring (the last 65,536); 0 otherwise.
int gl_renderer_coh_get(uint64_t n, GlCoherenceRecord* out);

// Makes the CPU copy current where the GPU drew.
void gl_renderer_sync_cpu();
// CPU-authoritative dual mode: the CPU copy is the reference and the GPU surfaces are for display.
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
void gl_renderer_flush_cpu_uploads();
// Rebuilds every GPU copy from the CPU copy after a state load replaced it.
void gl_renderer_restage_vram_after_savestate();
// The packed GPU words of a rectangle inside VRAM; 0 without a pipeline or outside VRAM.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
// Compares the packed GPU copy with the CPU copy: the count, the bounding box (1024, 512, -1, -1
// when none differ), up to eight (x, y) samples at every 977th difference from the first with
// (CPU << 16) | GPU values; returns the number of samples plus 1, or 0 without a pipeline.
int gl_renderer_vram_diff(uint32_t* count, int32_t bounds[4], int32_t samples[16], uint32_t values[8]);
// GPU-dirty flag; pending uploads (count and union); pack state (valid and rectangle). Any may be null.
void gl_renderer_diag(int32_t* gpu_dirty, int32_t pending[5], int32_t pack[5]);
// The displayed rectangle at the output scale as BGRA bytes (alpha 255); the pixel count, or 0.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w, int* out_h);
int gl_renderer_capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h);
// 21 words: requested and effective scale, scale limit, GPU limit, clamp reason, retries, budget
// in MiB, surface size, window size, surface scale, window tiles, ..., allocated scale.
int gl_renderer_scale_info(int32_t info[21]);

// --- multi-view pictures ---
// 0 when stereo eye pairs, respectively local views, can be shown now; 1 not ready.
int gl_renderer_stereo_unavailable();
int gl_renderer_local_pair_unavailable();

// --- projected triangles (native-wide redraw of textured primitives) ---
// A vertex not yet divided by w: (x·w, y·w, w), texel u, v (0..255), colour 0..1.
struct ProjectedVertex {
    double x, y, w, u, v, r, g, b;
};
// Whether projected triangles can be drawn now (a native-wide surface is current, no CPU-side mode).
int gl_renderer_projective_supported();
// Clips against the near plane w = 1 and the drawing area widened to the native-wide surface, then
// draws the fan through the textured path (semi -1 opaque, else 0-3; persp: perspective texturing).
void gl_renderer_draw_projected_triangle(const ProjectedVertex v[3], uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                         int raw, int semi, int persp);
// The clipping alone: the polygon (at most 8 vertices) cut by the planes near, left L, right R, top T
// and bottom B, in that order; its vertex count.
int gl_projected_clip(const ProjectedVertex v[3], double L, double R, double T, double B, ProjectedVertex* out);

// --- drawing settings (kept before a context exists and pushed into the programs it builds) ---
void gl_renderer_set_wide_fast(int on);
void gl_renderer_set_pgxp_depth(int on);
void gl_renderer_set_pgxp_color_perspective(int on);
void gl_renderer_set_pgxp_seam(int mode);  // clamped to 0-2
void gl_renderer_set_pgxp_depth_threshold(float t);
// Depth clears by reason: config, area, fill, threshold, present.
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
// Depth-tested triangles, depth clears and widened triangles so far (any may be null).
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
void gl_renderer_set_texture_window_batching(int on);
void gl_renderer_set_texture_lod(int mode, int aniso);  // aniso clamped to 1-16
void gl_renderer_set_accurate_blending(int on);
void gl_renderer_set_dithering(int mode);       // 1 or 2, anything else 0
void gl_renderer_set_ws_ablate(unsigned mode);  // below 4, else 0
int gl_renderer_get_wide_fast();
int gl_renderer_get_pgxp_depth();
int gl_renderer_get_pgxp_color_perspective();
int gl_renderer_get_pgxp_seam();
int gl_renderer_get_texture_window_batching();
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
int gl_renderer_accurate_blending();
int gl_renderer_dithering();
int gl_renderer_get_ws_ablate();

// --- drawing diagnostics ---
// GPU-to-CPU read-backs and primitives mirrored into the CPU copy.
void gl_renderer_readback_diag(uint64_t out[2]);
// CPU-to-GPU uploads: calls, rectangles, pixels, then conversion, texture-upload and draw ticks.
void gl_renderer_runtime_diag(uint64_t out[6]);
// The performance counter and its frequency, by which render passes time themselves.
uint64_t gl_renderer_perf_ticks();
uint64_t gl_renderer_perf_frequency();
// out[0] textured-batch flushes, out[1..8] the reasons that ended a textured batch.
void gl_renderer_batch_diag(uint64_t out[9]);
// Called by the GPU for every precise triangle: flag 1 counts an oversize triangle drawn into a
// native-wide surface under projection correction. The count of such triangles.
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count();
// Up to max (site, count) pairs of the flat (1) or textured (0) half of the flush-site table.
int gl_renderer_batch_sites(int flat, int* sites, uint64_t* counts, int max);
void gl_renderer_scene_prim_counts(uint64_t* prims, uint64_t* textured);
uint64_t gl_renderer_perf_prim_split(double* tex_frac);
// Batch key (low 32 bits, -1 opaque, 0-3 a blend mode, 4 mixed) and own-batch flag (high 32 bits)
// of a textured primitive.
uint64_t gl_batch_classify(int semi, int mask_check, int bank_batchable);
uint64_t gl_batch_policy_hle(int semi, int mask_check, int bank_batchable);
uint64_t gl_batch_policy_lle(int semi, int mask_check, int bank_batchable);

// --- texture banks and HD replacement textures ---
int gl_renderer_select_texture_bank_live_clut(unsigned bank);
void gl_renderer_forget_texture_bank_range(unsigned start, unsigned count);
int gl_renderer_set_hd_texture_mode(int on);
void gl_renderer_clear_hd_texture_cache();
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height);
