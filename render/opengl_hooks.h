// What the GPU and its renderer facade ask of the OpenGL renderer, which is built above them. The
// answers come from this record; the OpenGL renderer fills it at start-up (gl_renderer_hooks_install)
// and until then it answers as a build without that renderer: no backend table, no texture banks,
// no precise rendering wanted, no HD texture cache.
#pragma once

#include "psx/gpu_renderer.h"

struct PsxGlRendererHooks {
    // The table the facade draws through: the direct operations, or null when none is available.
    const GpuRenderBackend* (*backend)();
    int (*texture_banks_supported)();
    int (*pgxp_render_wanted)();
    int (*select_texture_bank)(int bank);
    // HD-texture mode and the cache of uploaded replacement textures, kept in step by the
    // texture-replacement session.
    int (*set_hd_texture_mode)(int on);
    void (*clear_hd_texture_cache)();
    int (*hd_texture_cached)(uint64_t key, uint64_t generation, int* width, int* height);
    // Projected triangles of the native-wide redraw (render/opengl_renderer.h).
    int (*projective_supported)();
    void (*draw_projected_triangle)(const struct ProjectedVertex* v, uint16_t texpage, uint16_t clut_x,
                                    uint16_t clut_y, int raw, int semi, int persp);
    // Frame generation: on or off, and one precise triangle's GTE sources for its camera fit.
    int (*frame_generation)();
    void (*fg_source)(const int32_t* src_id, const int32_t* view, const int32_t* proj, const int32_t* screen_x,
                      const int32_t* screen_y);
    // One precise triangle; flag 1 when it exceeded the size limits under native-wide projection
    // correction.
    void (*note_wide_triangle_recovery)(int flag);
};

// What the widescreen layer asks before and for a projective redraw; 0 and nothing without the
// OpenGL renderer.
int psx_gl_projective_supported();
void psx_gl_draw_projected_triangle(const struct ProjectedVertex* v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                    int raw, int semi, int persp);

extern PsxGlRendererHooks g_gl_renderer_hooks;

// The answers of a build without the OpenGL renderer; the record starts with them.
PsxGlRendererHooks psx_gl_renderer_hooks_defaults();
