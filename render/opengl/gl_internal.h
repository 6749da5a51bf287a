// State and helpers shared by the OpenGL renderer's modules. Everything runs on the thread that
// holds the GL context; the state is plain globals, one instance per process.
#pragma once

#include <algorithm>
#include <cstdint>

#include "render/opengl/gl_api.h"
#include "render/opengl_renderer.h"

struct SDL_Window;

// ---- context (gl_context.cpp) ----
extern SDL_Window* s_win;
extern void* s_ctx;
extern int s_vendor_nvidia;
// Mesa's llvmpipe or softpipe: the draw call itself transforms and bins the vertices.
extern int s_soft_rasteriser;
// Vertices a batch pass hands the driver in one draw. Mesa's software rasterisers send a whole draw
// down their slow path when one vertex needs clipping and there reset every vertex of the draw
// after each few triangles: 4,095-vertex draws took a fifth of the emulation thread on sprites.
constexpr int kSoftDrawRun = 384;
extern int s_draw_run;
// The largest point side the driver rasterises (GL_ALIASED_POINT_SIZE_RANGE), read once a context.
extern float s_max_point_size;
// The widest and highest viewport the driver takes (GL_MAX_VIEWPORT_DIMS), read once a context.
extern int s_max_viewport_w, s_max_viewport_h;
extern int s_raster_ok;  // the pipeline is ready
extern int s_swap_interval;

// ---- resolution ----
extern int s_req_scale;
extern int s_hr_scale;   // scale of the full-VRAM surface
extern int s_out_scale;  // scale of the displayed area
extern int s_hr_alloc;
extern int s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason;
extern int s_scale_alloc_retries;
extern int s_hiw;         // high-resolution window mode
extern float s_shift_hr;  // sub-pixel shift of drawing into the full-VRAM surface
extern float s_shift_hi;  // the same at the output scale

// ---- surfaces ----
extern GLuint s_raw_tex, s_raw_fbo;          // native 16-bit words (R16UI)
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo;   // scaled RGBA8 surface, depth-stencil, framebuffer
extern GLuint s_up_tex;                      // staging of CPU-written VRAM (RGBA8)
extern GLuint s_scratch_tex, s_scratch_fbo;  // copy/stencil scratch
extern int s_scratch_w, s_scratch_h, s_scratch_refused;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;  // high-resolution copy scratch
extern int s_hiw_scratch_w, s_hiw_scratch_h, s_hiw_scratch_refused;
extern GLuint s_present_tex;
extern int s_present_w, s_present_h;
extern GLuint s_interp_tex[3];
extern GLenum s_last_fbo_status;
extern uint32_t* s_conv;  // 1024 x 512 RGBA8 conversion buffer

// ---- programs ----
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog,
    s_stencil_prog;
// Draws a VRAM fill's segments; 0 when it failed to build (the fills are scissored clears then).
extern GLuint s_fill_prog;
// The present program without its sharpening and chroma, drawn when neither is on (0 when it failed
// to build: the whole program draws then).
extern GLuint s_present_plain_prog;
extern GLuint s_present_vao, s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao;

struct GlBlitLocations {
    GLint src = -1, stp_pass = -1, maskset = -1, src_div = -1, src_off = -1, shift = -1, xoff = -1, xhalf = -1;
};
struct GlDrawLocations {
    GLint shift = -1, xoff = -1, xhalf = -1, yoff = -1, yhalf = -1, xscale = -1, xcenter = -1, zbias = -1, bcls = -1,
          accurate = -1, dither = -1, skip_field = -1, aniso = -1, badd = -1, semipass = -1, semimode = -1,
          maskset = -1;
};
extern GlBlitLocations s_blit_loc, s_blit_hi_loc;
extern GlDrawLocations s_geo_loc, s_tex_loc;
extern GLint s_pack_loc_hr, s_pack_loc_scale, s_stencil_loc_src, s_stencil_loc_off, s_fill_loc_colour;

// ---- PS1 drawing state mirrored from the GPU (gl_backend.cpp) ----
extern uint16_t* s_vram;  // the CPU copy
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern int s_off_x, s_off_y;
extern int s_mask_set, s_mask_check;
extern int s_semi_en, s_semi_mode;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_dither_bit, s_tex_filter, s_skip_field;
extern int s_tex_aniso, s_accurate_blend, s_dither_mode;
extern int s_scanline_on;
extern float s_scanline_strength;

// ---- coherence (gl_coherence.cpp) ----
struct GlRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, valid = 0;
};
// Merges (x0, y0)-(x1, y1) into r: stores it when r is not valid, else grows r to the union. Inline:
// every primitive merges its bounds into two or three rectangles.
inline void rect_merge(GlRect* r, int x0, int y0, int x1, int y1) {
    if (!r->valid) {
        *r = GlRect{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

enum GlCohKind : int {
    COH_FLUSH = 1,
    COH_FILL = 2,
    COH_COPY_SRC = 3,
    COH_COPY = 4,
    COH_DRAW = 5,
    COH_PACK = 6,
    COH_ENSURE = 7,
    COH_PRESENT = 8,
    COH_UPLOAD = 9,
    COH_PEEK = 10,
    COH_DIFF = 11,
};

constexpr int kUpMax = 16;
constexpr uint64_t kCohRing = 65536;

extern int s_gpu_dirty;
extern GlRect s_cpu_dirty, s_pack_dirty, s_d24_skip_fb;
extern GlRect s_up_rects[kUpMax];
extern int s_up_nrects;
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks;
extern uint64_t s_readback_diag[2];
// CPU-to-GPU uploads: calls, rectangles, pixels, then conversion, texture-upload and draw time in
// performance-counter ticks.
extern uint64_t s_rt_up_diag[6];
extern uint64_t s_coh_seq;
extern int s_cpu_auth_dual, s_hd_native_authority, s_depth24_skip_up;
extern int s_force_present_remaining;

void coh_record(int kind, int x0, int y0, int x1, int y1);
// The last record once more, for a primitive of the same bounds with nothing between: its present
// tiles are marked already.
void coh_record_again();
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
// Makes the CPU copy current where the GPU drew; in the CPU-authoritative modes only the flags are
// cleared. Pending batches are flushed under the caller's sites.
void ensure_cpu_at(int flat_site, int tex_site);
void ensure_cpu();
// The CPU copy is the reference: dual rasterisation, HD-texture mode, 24-bit skipping or netplay.
bool cpu_is_authoritative();
// Whether a netplay session runs: the session's answer, unless a test stands in for it.
extern int (*gl_netplay_active)();
// Marks a GPU write of the inclusive rectangle (clamped to VRAM).
void mark_gpu_write(int x0, int y0, int x1, int y1);
void depth24_upload_policy();
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
// Every present-dirty tile set, the next 8 presents forced.
void present_state_invalidate();
// Clears the coherence state for a new context: everything queued for upload, nothing dirty.
void coherence_reset();

// ---- the CLUT cache (gl_clut_cache.cpp) ----
// A 4-bit (depth 0) or 8-bit (depth 1) primitive about to be batched: 1 when it reads the cached
// entries from s_clut_saved_tex, saved there before the packed VRAM texture's copy changed.
int gl_clut_cache_use(int clut_x, int clut_y, int depth);
// Before a write into the packed VRAM texture (inclusive native rectangle).
void gl_clut_cache_note_write(int x0, int y0, int x1, int y1);
void gl_clut_cache_clear();
// The backend's clut_cache_state slot: restoring puts the entries in s_clut_saved_tex.
void gl_clut_cache_state(GpuClutCacheState* state, int restore);
// The context just came up: entries a state restored before it go into s_clut_saved_tex.
void gl_clut_cache_context_ready();
void gl_clut_cache_forget_context();
extern GLuint s_clut_saved_tex;

// ---- display read-out (gl_display_readout.cpp) ----
void depth24_mark_scanout_band();
int glb_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
int glb_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h);

// ---- batches and stencils (gl_batches.cpp) ----
constexpr int kBatchMax = 8190;  // vertices of either batch: 2730 triangles
constexpr int kFlatFloats = 6;   // x, y, r, g, b, code word
constexpr int kTexFloats = 27;   // the textured program's attributes
extern float s_fb[kBatchMax * kFlatFloats];
extern int s_fb_n, s_fb_semi, s_fb_mask, s_fb_gate, s_fb_depth, s_fb_b3d;
extern float s_tb[kBatchMax * kTexFloats];

extern int s_tb_n, s_tb_semi, s_tb_mask, s_tb_filter, s_tb_gate, s_tb_depth, s_tb_b3d;
extern int s_tb_twin[4];
extern GLuint s_tb_bank_tex, s_tb_hd_tex;
extern int s_tb_bank_live_clut;
extern int s_tb_clut_saved;  // the batch reads its CLUT entries from s_clut_saved_tex
extern int s_stencil_valid;
extern int s_bcls_on, s_fg_drawing;
// A post-effect has read stencil bit 1 since the start: fills keep clearing it.
extern int s_bcls_ever;
extern uint64_t s_batch_reason[8], s_batch_total[2];
extern uint32_t s_cw_batches;
extern int s_cw_flush_depth;
extern double s_cw_flush_ms;
struct GlBatchSite {
    uint32_t site;
    uint64_t count;
};
extern GlBatchSite s_batch_sites[256];

// Flushes the flat and then the textured batch when they hold vertices, each counted under its site.
void flush_batches(int flat_site, int tex_site);
// Counts one flush at the site in the flat half (slots 128-255) or the textured half (0-127).
void batch_site_note(int site);
void tex_site_note(int site);
void flush_flat_batch_impl();
void flush_tex_batch_impl();
void apply_psx_blend(int mode);
void mask_stencil_ex(int set, int check);
void tex_draw_passes_ex(int first, int n, int key, int set, int check, int primary, int b3d);
void bind_textured_resources(GLuint t0, GLuint t1, GLuint t2);
// Stencil bit 0 made equal to the pixels' mask bits again (the stale rectangle above scale 1).
void rebuild_mask_stencils();
// Stencil bit 0 of the pixels [x0, x1) x [y0, y1) of a framebuffer whose viewport is vw x vh, from
// their alpha (mask bit), copied through the copy scratch in tiles of at most tile_w x tile_h.
void stencil_from_alpha(GLuint fbo, int vw, int vh, int x0, int y0, int x1, int y1, int tile_w, int tile_h);
const char* gl_batch_policy_name();

// ---- vertex streams (gl_vertex_stream.cpp) ----
enum GlVertexLayout : int { kLayoutFlat = 0, kLayoutTextured = 1 };
// The arrays and buffers of both layouts, in the current context.
void vertex_streams_create();
// The layout's array and buffer bound, `count` vertices copied into the buffer and the attributes
// pointed at them: draws of the batch count its vertices from 0.
void vertex_stream_upload(GlVertexLayout layout, const void* vertices, int count);
// The same with the vertices written in place: room for `count` vertices mapped for writing (null
// when the driver refuses), then vertex_stream_unmap, false where the driver lost what was written.
void* vertex_stream_map(GlVertexLayout layout, int count);
bool vertex_stream_unmap(GlVertexLayout layout);

// ---- square rectangles as point sprites (gl_rect_points.cpp) ----
// The textured batch of plain key `key` may draw its squares as points (a software rasteriser, one
// pass, nothing stretched, no depth passes).
bool rect_points_wanted(int key);
// Plans the batch's first n vertices with its squares as points; false (and no plan) when none.
// `marks` is what rect_points_take_marks gave for the batch.
bool rect_points_plan(int n, uint32_t marks);
// The rectangle whose two triangles start at the batch's vertex `first` was built from one set-up
// (gpu_textured_rect): the plan reads its square from its corners alone.
void rect_points_mark(int first);
// Whether the triangle at vertex `first` starts a rectangle marked in the batch `marks` names: its six
// vertices then share every attribute past the position and texel coordinates.
bool rect_points_marked(int first, uint32_t marks);
// The batch's marks, taken as it empties: later marks belong to the next batch.
uint32_t rect_points_take_marks();
bool rect_points_active();
// The plan draws points alone, no triangle.
bool rect_points_only();
// The planned vertices written layer by layer into the textured stream, as vertex_stream_upload
// leaves it.
void rect_points_upload();
// Draws the whole plan, each pixel in the batch's order (the stream filled by rect_points_upload).
void rect_points_draw();
void rect_points_end();
// Squares drawn as points since the start.
extern uint64_t s_rect_points_drawn;

// ---- primitives (gl_prims.cpp, gl_textured.cpp) ----
extern int s_prim_shaded, s_prim_rect, s_prim_cpu_mirrored, s_rth_on;
extern uint64_t s_scene_prims, s_scene_prims_tex;
extern uint32_t s_bdg_prims;
extern GlRect s_stencil_stale;
// Precise inputs of the next triangle.
extern int s_pc_valid, s_pq_valid, s_pz_valid, s_projected_uv_valid;
extern float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3], s_projected_u[3], s_projected_v[3];
// Whether the software renderer draws this primitive (after the 24-bit upload policy).
bool renderer_choice_sw();
// The drawing area's early clip; true when the primitive is dropped.
bool early_clip(const int* xs, const int* ys, int n);
// The same for a primitive of native bounds x0..x1, y0..y1.
bool early_clip_box(int x0, int y0, int x1, int y1);
// Bounding box bookkeeping of a primitive drawn on the GPU: dirty rectangles and the coherence record.
void note_gpu_prim(const float* xs, const float* ys, int n);
// The same for a primitive of whole-pixel bounds x0..x1, y0..y1 without precise vertices.
void note_gpu_box(int x0, int y0, int x1, int y1);
// The same bookkeeping again for a primitive of the bounds noted last, with nothing drawn between.
void note_gpu_prim_again();
// The code word of a flat-batch vertex with its GTE depth folded in.
float fold_flat_depth(float code, float depth, int mask, int dither, int cp);
float fold_tex_depth(float depth, int cp);
void clear_precise_inputs();
void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float col[3][3], int page,
                           int clut_x, int clut_y, int raw, int blend, const int32_t* limits);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y, int page,
                       int blend);

// ---- settings (gl_settings.cpp) ----
extern int s_wide_fast, s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_pgxp_render_wanted, s_tex_lod, s_twin_batching,
    s_ws_ablate;
extern float s_pgxp_depth_threshold;
// Flat batch, textured batch, then the window queue, under the operation's site.
void flush_pending_work(int site);

// ---- texture banks and replacements (gl_texture_banks.cpp, gl_textured.cpp) ----
extern GLuint s_selected_bank_tex;
extern int s_selected_bank_live_clut;
extern int s_hd_authority_pending, s_rth_a0_open;
// The mod and replacement services this renderer calls, replaceable by tests.
struct GlTextureServices {
    int (*bank_batchable)(int bank_selected, int mask_check, int semi);
    int (*bank_pixels)(int bank, const uint16_t** pixels, int* width, int* height);
    int (*hd_acquire)(int texpage, int clut_x, int clut_y, const int32_t limits[4], uint32_t window, int semi,
                      struct GpuHdTextureImage* image);
    void (*hd_release)(struct GpuHdTextureImage* image);
    void (*hd_note_applied)();
    void (*hd_note_gl_cache)(int evicted);
};
extern GlTextureServices g_gl_texture_services;
// The replacement texture of a draw, uploaded or found in the cache; 0 when none can be used.
int gl_texture_banks_supported();
int gl_select_texture_bank(int bank);
// Every bank texture and replacement texture forgotten: they went with the context.
void gl_texture_banks_forget_context();
GLuint hd_gl_texture_for(struct GpuHdTextureImage* image);
int hd_gl_find(uint64_t key, uint64_t generation);
// "PSX_HD_GL_CACHE_MIB" in bytes: 64 to 16384 MiB, 2048 when unset; read once.
uint64_t hd_gl_parse_cache_budget(const char* mib_text);
uint64_t hd_gl_cache_budget();
void hd_gl_cache_clear();

// ---- high-resolution surface and window (gl_hires.cpp) ----
void hr_begin(bool area_scissor);
// Native pixels the batches' viewport reaches past each side of the full-VRAM surface at the
// current scale: the driver clips no primitive within them, whose cut vertices would move its edges.
int hr_guard_x();
// The same above and below the surface.
int hr_guard_y();
// The batches' viewport and the drawing programs' projection onto it, widened by hr_guard_x() and
// hr_guard_y().
void hr_guard_viewport();
void hr_end();
int hr_alloc_surface(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer);
// Replays whatever the window tiles still have queued.
void hiw_flush();

// ---- capability cache and helpers (gl_caps.cpp, gl_surfaces.cpp) ----
void glcap_reset();
void glcap_enable(GLenum cap);
void glcap_disable(GLenum cap);
int glcap_is_enabled(GLenum cap);
void gl_drain_errors();
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil);
int stage_tex_grow(GLuint tex, int* w, int* h, int want_w, int want_h, const char* name, int* refused_logged);
GLuint gl_new_texture(GLenum internal, int w, int h, GLenum format, GLenum type);
// Filters of the bound 2D texture, clamped to its edges.
void gl_texture_sampling(GLenum min_filter, GLenum mag_filter);

// ---- programs (gl_programs.cpp) ----
GLuint compile_shader(GLenum type, const char* source);
GLuint build_program_ex(const char* vs, const char* fs, bool dual_source);
GLuint build_program(const char* vs, const char* fs);
// Builds the six drawing and VRAM programs; 0 when one fails.
int build_vram_programs();
void lookup_vram_program_uniforms();
// llvmpipe runs every branch of a program, so a textured batch that needs no filter, footprint or
// replacement image draws with the textured program built without them and without the branches
// its vertices never take. The key says which: bits 0-1 the one page depth of its textured
// vertices plus one (0 for several or none), and the flags below.
constexpr int kTexKeyUntextured = 4;    // untextured vertices (depth 3)
constexpr int kTexKeyDither = 8;        // dithered vertices
constexpr int kTexKeyWindow = 16;       // vertices under a texture window
constexpr int kTexKeyPerspective = 32;  // vertices with perspective-correct texture or colour
// Passes that read the bloom, skipped-field, blend-mode or pass uniforms: bloom passes may follow,
// a field is skipped, the batch's blend key is not the one-pass 4, or the mask check takes two passes.
constexpr int kTexKeyPassUniforms = 64;
constexpr int kTexKeyRaw = 128;        // textured vertices drawn raw, without modulation
constexpr int kTexKeyModulated = 256;  // textured vertices modulated by their colour
// Texels read from the batch's one CLUT page decoded (gl_decoded_pages.cpp), on texture unit 3.
constexpr int kTexKeyDecoded = 512;
// Square rectangles of the batch drawn as point sprites (gl_rect_points.cpp).
constexpr int kTexKeyPoints = 1024;
// Those squares' texels from the pixel's window position instead of gl_PointCoord, which costs
// llvmpipe's drawing thread more per point: at 1x, where the frame waits on that thread. Above 1x
// the window position costs its rasteriser threads more, and the frame waits on them.
constexpr int kTexKeyPointsAtWindow = 2048;
// A batch drawn as points alone: every output of the vertex stage is the point's own, so the
// program takes them flat, which llvmpipe sets up per point for less than interpolated ones.
constexpr int kTexKeyPointsOnly = 4096;
// The variant of the key (built on first use) stands in s_tex_prog and s_tex_loc, the shared
// uniforms carried across, until tex_plain_end; false when it cannot be built.
bool tex_plain_begin(int key);
// The texture of a 4-bit (depth 0) or 8-bit (depth 1) page at (page_x, page_y) through the CLUT at
// (clut_x, clut_y), decoded from the packed VRAM texture unless kept since; 0 when unavailable.
GLuint decoded_page_texture(int page_x, int page_y, int depth, int clut_x, int clut_y);
// A write into the packed VRAM texture (inclusive native rectangle).
void decoded_pages_note_write(int x0, int y0, int x1, int y1);
void decoded_pages_forget_context();
void tex_plain_end();
// The uniforms every textured program shares. Each is set through tex_uniform_i/f into s_tex_prog,
// which must be in use: the value is kept, so that the program taking its place is given only the
// values it does not hold yet, and none is read back from the driver.
enum TexShared : int {
    kTexShift,
    kTexXoff,
    kTexXhalf,
    kTexYoff,
    kTexYhalf,
    kTexXscale,
    kTexXcenter,
    kTexZbias,
    kTexSemipass,
    kTexSemimode,
    kTexMaskset,
    kTexAccurate,
    kTexDither,
    kTexSkipField,
    kTexBcls,
    kTexVram,
    kTexPalette,
    kTexSharedCount
};
void tex_uniform_i(TexShared which, int value);
void tex_uniform_f(TexShared which, float value);
// The value last given to a shared float uniform is `value`.
bool tex_uniform_holds(TexShared which, float value);
// u_point_scale of the plain variant in use: target pixels a native pixel.
void tex_point_scale(float scale);
// The textured program's sampler units are set at every bind instead of once at start-up
// (PSX_GL_SAMPLER_UNITS_ONCE exactly "0").
bool gl_sampler_units_every_bind();
void lod_apply_uniforms();
void accurate_apply_uniforms();
void dither_apply_uniforms();
void skip_field_apply_uniforms();
// Loads the six vertices of the inclusive-exclusive rectangle [x0, x1) x [y0, y1) into s_blit_vbo.
void blit_load_rect(float x0, float y0, float x1, float y1);
// The loaded rectangle drawn with a blit program in its two passes (u_stp_pass at stp_pass):
// uploads leave stencil bit 0 equal to each texel's mask bit; copies follow the PS1 mask rules of
// s_mask_set and s_mask_check.
// Blending off, the blit program in use with `texture` on unit 0 and its source uniforms set.
void blit_use(GLuint prog, const GlBlitLocations& loc, GLuint texture, int mask_set, int src_div, int src_off_x,
              int src_off_y);
void blit_upload_passes(GLint stp_pass);
void blit_mask_passes(GLint stp_pass);

// ---- frames in flight (gl_frames_in_flight.cpp) ----
// A guest frame's end on the thread that owns the context: waits for the frame two before it to be
// drawn, then fences this one.
void frames_in_flight_close();
// The frame fences deleted while the context is still current, or dropped with a lost one.
void frames_in_flight_forget();

// ---- transfers (gl_transfers.cpp) ----
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h);

// The software renderer switched to faithful mode while HD-texture mode is on; the answer is the
// mode to restore afterwards with faithful_end.
int faithful_begin();
void faithful_end(int saved);

extern const GpuRenderBackend GL_BACKEND;
