// Putting the guest's picture into the OpenGL window: the presenters, their settings, the present
// ring and probe counters, the on-screen images drawn over the picture, present shots and the swap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/xr/openxr_mod.h"

struct SDL_Window;

// What the presenters ask of the layers above the renderer. The host fills it at start-up; until
// then there are no on-screen images, no shot requests and the window is swapped through SDL.
struct GlPresentServices {
    // Image sources: B,G,R,A pixels, top row first; non-zero with an image.
    int (*osd_image)(const uint32_t** pixels, int* width, int* height);
    int (*volume_image)(const uint32_t** pixels, int* width, int* height);
    int (*rewind_image)(const uint32_t** pixels, int* width, int* height);
    int (*menu_image)(const uint32_t** pixels, int* width, int* height);
    int (*rec_image)(const uint32_t** pixels, int* width, int* height);
    float (*rewind_slide)();
    int (*osd_needs_present)();
    int (*osd_present_done)();
    // Layers that draw themselves into the window (width, height in pixels).
    void (*hud_draw)(int width, int height);
    void (*overlay_draw)(int width, int height);
    // The host's vsync pacing decides when a frame is shown: unchanged pictures are presented anyway.
    int (*vsync_owns_cadence)();
    // The present-shot slot: take answers 1 with a path, done reports the outcome.
    int (*shot_take)(char* path, int size);
    // Non-zero while a shot waits: an unchanged picture is then presented so that the shot is taken.
    int (*shot_pending)();
    void (*shot_done)(int ok);
    // Non-zero while the present image ring is read: each swap then keeps a thumbnail of the window.
    int (*ring_wanted)();
    // The buffer swap and the clock that times it.
    int (*swap_window)(SDL_Window* window);
    // Sets the driver's swap interval; 0 when it accepted.
    int (*set_swap_interval)(int interval);
    uint64_t (*ticks)();
    uint64_t (*tick_frequency)();
    // Present cadence telemetry: how the present is composed (kind, scale, source, output and
    // presented-area sizes), then the swap's outcome (1 succeeded, 0 failed).
    void (*telemetry_compose)(int kind, int scale, int src_w, int src_h, int out_w, int out_h, int view_w,
                              int view_h);
    void (*telemetry_present)(int status);
    // The headset frame that mirrors the native picture onto a quad (the XR layer's calls).
    int (*xr_begin)(int width, int height, double units_per_meter);
    int (*xr_quad)(double distance, double width, double height);
    void (*xr_native_metadata)(uint64_t frame);
    int (*xr_end)(int submit, OpenXrCopyFn copy);
};
extern GlPresentServices g_gl_present_services;
GlPresentServices gl_present_services_defaults();

// Environment switches of presentation, read once: PSX_GL_PRESENT_PROBE, PSX_PRESENT_TIMING,
// PSX_PRESENT_SHOT_BURST (0 to 240), PSX_PRESENT_SHOT_GENERATED, PSX_FRAME_TRACE.
struct GlPresentSwitches {
    int probe = 0;
    int timing = 0;
    int shot_burst = 0;
    int shot_generated = 0;
    int perf = 0;
};
const GlPresentSwitches& gl_present_switches();
// Replaces the record (tests, and a host that reads its switches elsewhere).
void gl_present_switches_set(const GlPresentSwitches& s);
// The record as the environment gives it.
GlPresentSwitches gl_present_switches_from_env();

// Window-pixel rectangle, origin bottom left.
struct GlViewport {
    int x = 0, y = 0, w = 0, h = 0;
};
// The picture fitted into a W x H window at num:den.
GlViewport gl_present_fit(int window_w, int window_h, int num, int den);
// A short CPU image (1 to 191 lines) keeps the proportion of a 240-line screen, centred.
GlViewport gl_present_short_picture(GlViewport v, int image_h);
// The area resolve is used when the scaled source shrinks by more than a quarter on an axis.
bool gl_present_area_resolve(int scale, int sw, int sh, int vw, int vh);

// On-screen image placement, in window pixels from the top left.
struct GlOsdPlacement {
    int x = 0, y = 0, w = 0, h = 0;
    bool drawn = false;
};
int gl_osd_scale(int window_h);
// kind: 0 OSD, 1 volume bar, 2 rewind overlay, 3 menu overlay, 4 recording indicator.
GlOsdPlacement gl_osd_place(int kind, int img_w, int img_h, int window_w, int window_h, float slide);
// The rectangle after clipping at the window's right and bottom edges (the image is squeezed into it).
GlOsdPlacement gl_osd_clip(GlOsdPlacement p, int window_w, int window_h);

// --- presenters ---
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3);
void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int active_width,
                         uint64_t guest_cycle, uint64_t frame_count, uint64_t timeline_epoch,
                         uint64_t stream_generation, int stream_start_lba, int delivered_lba, unsigned decode_count);
void gl_renderer_present_blank();
// Rows y .. y + h - 1 of the native-wide surface of the display at VRAM x base_x across the window at
// the display aspect; 1 presented (or skipped as unchanged), 0 when no wide surface matches.
int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth);
int gl_renderer_present_hold_last();
void gl_renderer_invalidate_present();

// --- settings ---
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_get_display_aspect(int* num, int* den);
int gl_renderer_get_scanlines(float* strength);
void gl_renderer_set_fmv_filter(unsigned filter);
unsigned gl_renderer_fmv_filter();
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
uint64_t gl_renderer_fmv_chroma_frames();
int gl_renderer_note_present_depth24(int on);
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel();
// Narrows a requested wide aspect to what the GPU's largest texture can hold for a picture
// native_width wide; 1 when it changed *num and *den.
int gl_renderer_fit_wide_aspect(int native_width, int* num, int* den);
// The same rule over given limits (max_dim the largest texture dimension, scale the surface scale).
int gl_fit_wide_aspect_for(int max_dim, int scale, int native_width, int* num, int* den);
// The HD movie state as JSON members (without braces).
void gl_renderer_fmv_hd_debug_json(char* buf, size_t size);
// Output gamma, limited to 0.5..3 (non-finite gives 1, within 0.005 of 1 gives 1); a change
// redraws the next presents.
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma();
float gl_renderer_post_gamma_clamp(float gamma);

// --- post effects: bloom (slot 0), the user preset (slot 1), FXAA and high-quality FXAA ---
// The user preset's path (null or empty: none); PSX_POST_SHADER, once read, wins over the host.
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded();
// "path", "status" and "uniforms" as JSON members without braces; its length, 0 when it does not fit.
int gl_renderer_post_shader_debug(char* buf, int size);
// Bloom strength 0..2 (PSX_BLOOM, when set, replaces it).
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom();
struct GlBloomReport {
    float strength;
    float threshold;
    uint64_t runs;
    uint64_t timed_runs;
    double mean_us;
    double mean_generated_us;
    uint64_t timed_generated_runs;
    uint64_t reused_passes;
};
// A strength in 0..2 replaces the bloom strength, a threshold above 0 the threshold.
void gl_renderer_bloom_debug(float strength, float threshold, int unused, GlBloomReport* report);
// Post anti-aliasing: 0 off, 1 FXAA, 2 high-quality FXAA; anything else gives 0.
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
double gl_renderer_post_aa_gpu_us();
// --- temporal blending: the previous and current guest frame mixed at the host's rate ---
// mode: 0 linear, 1 change-adaptive, 2 hold (in-between frames from render passes). present_hz 0
// presents at host_hz; invalid rates switch blending off.
void gl_renderer_set_interpolation(int enable, double host_hz, double present_hz, double guest_hz, int mode);
void gl_renderer_set_interpolation_blend(int mode);
// Pause, rewind and holds: captures and blended presents stop; both edges restart the blend.
void gl_renderer_set_interpolation_suspended(int on);
// 1 follows the guest's frame flips, 0 a fixed cadence.
void gl_renderer_set_interpolation_source(int source);
// 1 while the blend schedule, not the host's vsync pacing, paces the presents.
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_interpolation_source_diag(int* source, int* vblanks_per_frame, uint64_t* captures,
                                           uint64_t* duplicates);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps);

// Overrides, by name, every preset uniform of that name; any thread.
void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w);

// --- present bookkeeping ---
struct GlPresentRecord {
    uint32_t frame;
    uint32_t ms;
    uint8_t kind;  // 0 vram, 1 wide, 2 cpu, 3 blank, 4 interp, 5 stereo
    uint8_t win_rgb[3];
    uint16_t gl_error;
    int16_t src[4];
    int16_t dst[4];
    uint8_t src_rgb[3];
    uint8_t src_read;
};
const char* gl_present_kind_name(int kind);
uint64_t gl_renderer_pres_total();
// Copies record n while it is in the ring (the last 4,096); 0 otherwise.
int gl_renderer_pres_get(uint64_t n, GlPresentRecord* out);
// The clock of the records' ms, now.
uint32_t gl_renderer_pres_now_ms();
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swapped, uint64_t* dirty_marks, int* force_remaining);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
// The host frame counter stamped into present records.
void gl_renderer_note_frame(uint64_t frame);

// --- swaps ---
// Swap-gap histogram (64 buckets of whole milliseconds, the last catching longer gaps); 1 when on.
int gl_renderer_present_timing(uint64_t buckets[64]);
int gl_renderer_slow_swaps();
int gl_renderer_vsync_disabled();
// Forgets the slow-swap count, the vsync flag and the histogram (a new window).
void gl_renderer_swap_state_reset();

// --- performance records (PSX_FRAME_TRACE) ---
struct GlPresentPerfRecord {
    double total_ms;
    double present_wall_ms;
    // GPU time (timer queries) of the scene before the present, of the present itself and of the
    // timed native-wide mirror sections; 0 without queries.
    double scene_gpu_ms, present_gpu_ms, mirror_gpu_ms;
    // What the frame before the present did: primitives drawn, mirror sections, batch-flush and
    // native-wide milliseconds, textured batches, native-wide target sets and surface creations.
    double prims, mirror_passes;
    double flush_ms, wide_ms, batches, wide_sets, fbo_creates;
    int32_t wide;  // presented from a native-wide surface
    uint64_t present_number;
    uint64_t guest_frame;
};
uint64_t gl_renderer_perf_total();
int gl_renderer_perf_get(uint64_t n, GlPresentPerfRecord* out);
// The newest record's scene and present GPU milliseconds and the guest frames passed since it was
// measured; 0 while the monitor is off or no record exists yet. Each pointer may be null.
int gl_renderer_perf_latest_gpu(double* scene_gpu_ms, double* present_gpu_ms, uint32_t* age_frames);
// Averages and maxima over the held performance records of kind -1 (all frames), 1 (widescreen)
// or 0 (4:3); the number of frames aggregated. Times are milliseconds.
struct GlPerfAggregate {
    int samples;
    double total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg;
    double scene_gpu_ms_avg, scene_gpu_ms_max, present_gpu_ms_avg, present_gpu_ms_max, prims_avg;
    double mirror_gpu_ms_avg, mirror_gpu_ms_max, mirror_passes_avg, cpu_flush_ms_avg, cpu_wide_ms_avg;
    double batches_avg, wide_sets_avg, fbo_creates_avg;
};
int gl_renderer_perf_aggregate(int kind, GlPerfAggregate* out);
// Frame generation's state as JSON members; the length written (0: nothing to report).
int gl_renderer_frame_gen_json(char* buf, size_t cap);
