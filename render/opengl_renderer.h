// The OpenGL renderer's services to the renderer facade, the GPU, the host and the debug server.
#pragma once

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
// Backdrop stretch of the wide margins: on/off and the stretch in percent (0: automatic).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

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
