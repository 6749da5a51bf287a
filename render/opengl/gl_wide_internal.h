// Native-wide surfaces and high-resolution window tiles as the renderer's other modules see them.
// The names live in their own namespace: the software renderer keeps wide surfaces of the same
// names in the CPU copy.
#pragma once

#include <cstdint>

#include "render/opengl/gl_internal.h"

namespace glw {

// ---- native-wide surfaces (gl_wide.cpp) ----
extern int g_wide_w, g_wide_off;  // surface width and side margin, native pixels; 0 = off
extern GLuint g_wide_cur;         // framebuffer that drawing mirrors into; 0 = none
extern int g_wide_cur_base;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;
extern GLuint s_wide_tex[4], s_wide_rb[4], s_wide_fbo[4];
extern int s_wide_base[4], s_wide_as[4];
extern int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
extern uint32_t s_cw_wide_sets, s_cw_wide_clears, s_cw_fbo_creates;
extern double s_cw_wide_ms;
extern uint64_t s_bdg_applied;
extern int s_wide_refused_logged;
// Set while a full-width fill's own triangles are drawn: the fill paints the wide surface itself.
extern int s_wide_suppress;
// The backdrop gate of the batch being mirrored (0 none, 1 stretch, 2 edge stretch).
extern int s_bd_gate;
// Percent of the textured-edge stretch; 0 or less takes the backdrop stretch.
extern int g_ws_tex_edge_pct;
extern uint64_t s_wst_rebuilds, s_wst_px, s_wst_deferred;

GLuint wide_fbo_for(int base);
int wide_alloc_surface(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer);
void wide_free_all();
void wide_band_scissor_x(int x, int w);
void wide_blit_center(GLuint fbo, int base);
int mirror_x_center_only(int x0, int x1);
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wst_note_draw(GLuint fbo, const float* vertices, int count, int x_offset, float x_stretch, float centre);
void wst_rebuild(int slot, int flags);
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h);
int bd_prim_gate(const int* xs, int n, int flags);
// The x stretch (negative: edge stretch) and its centre (VRAM x) for a backdrop gate; counts the
// stretches applied. wide_set_bd_scale writes those of s_bd_gate into the given uniforms.
void wide_bd_scale(int gate, float* stretch, float* centre);
void wide_set_bd_scale(GLint xscale, GLint xcenter);
// Before a masked draw into the current wide surface: rebuilds its stale stencil (only the margins
// on the fast path; nothing with PSX_GL_WIDE_STENCIL_FULL). The _for form serves a queued draw
// replayed into target with its own mask check.
void wide_stencil_ready();
void wide_stencil_ready_for(GLuint target, int mask_check);
// PSX_GL_WIDE_STENCIL_FULL begins with "1": wide stencils are rebuilt whole at every mask rebuild.
bool wide_stencil_full();
// The wide surfaces' part of the mask-stencil rebuild.
void wide_rebuild_all_stencils();
// The fast path: centre-band primitives go only into the VRAM surface.
bool wide_fast_path();
// The slot of a framebuffer, -1 when it is no wide surface.
int wide_slot_of(GLuint fbo);
// The slot of the surface made for a display base column, -1 when there is none.
int wide_slot_for_base(int base);

// ---- high-resolution window tiles (gl_hires.cpp) ----
struct HiwTile {
    int32_t x0, x1;
    uint32_t tex, fbo, rb;
};
extern HiwTile s_hiw_t[4];
extern int s_hiw_n;
extern int s_hiw_refused_logged;
extern int s_hq_depth_cur;

struct HiwEntry {
    uint8_t kind, mask_set, mask_check, depth;
    int8_t blend;
    uint32_t tex[3];
    int32_t area[4];
    uint64_t vstart;
    int32_t count;
    uint32_t wide_target;
    int32_t wide_xoff;
    float xstretch, xcentre;
    int32_t wsc[4];
};
// The entry's native-wide target, offset, backdrop stretch and scissor as they stand at queue time.
void hiw_wide_set(HiwEntry* e, int stretch_mode);
const HiwTile* hiw_ensure(int x0, int x1);
const HiwTile* hiw_alloc_tile(int x0, int x1, unsigned retire_mask);
void hiw_flush_queue();
void hiw_flush_tail();
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// Binds a tile as the target of a textured blit with s_blit_hi_prog: each tile pixel fetches
// texel (pixel / src_div + src offset) of texture. The caller sets the scissor and draws.
void hiw_blit_begin(const HiwTile* t, GLuint texture, int src_div, int src_off_x, int src_off_y, int mask_set);
// The tile side of uploaded rectangles (inclusive bounds), drawn from s_up_tex.
void hiw_upload_rects(const GlRect* rects, int n);
// The tile side of a VRAM-to-VRAM copy (clipped to VRAM) whose source sits at (0, 0) of the native
// copy scratch: destination columns whose source a tile holds keep its resolution.
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
// The batch just drawn into VRAM, queued for the tiles and the current native-wide surface (kind 1
// textured, 2 untextured; tex the textured batch's three textures; gate its backdrop stretch).
void hiw_queue_batch(int kind, const float* vertices, int count, int blend, int mask_set, const uint32_t tex[3],
                     int gate);
// Whether hiw_queue_batch may read a batch's vertices now.
bool hiw_reads_batches();
// Six flat-batch vertices painted into the current native-wide surface across its whole width
// (no view insets): the wide side of a full-width fill.
void hiw_queue_wide_fill(const float* vertices, int blend, int mask_set);
void hiw_capture_size(int w, int h, bool four_by_three, int* out_w, int* out_h);
void hiw_free_all();

}  // namespace glw
