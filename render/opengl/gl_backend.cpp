// GL_BACKEND: the OpenGL operations of the renderer facade, and the PS1 drawing state they mirror.
// Most setters also reach the software renderer, whose VRAM is the CPU copy this renderer keeps
// current.
#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_pgxp_internal.h"

// Keeps the current PS1 drawing state in file-level variables and gathers the renderer's entry
// points into one function table. Setters normalise their arguments, store them and in many cases
// pass the call on to the software renderer. Triangles and sprites wait in batches, so a setter
// whose value is read only when a batch is drawn must flush before changing it. Setters that skip
// the flush change values that queued batches either carry themselves or do not read here.
uint16_t* s_vram = nullptr;
// Corners are inclusive, so the defaults cover the full 1024x512 VRAM.
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
int s_off_x = 0, s_off_y = 0;
int s_mask_set = 0, s_mask_check = 0;
// The mode is kept in 0 to 3 and counts only while the enable is nonzero.
int s_semi_en = 0, s_semi_mode = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
// The skipped field is -1 for none, otherwise 0 or 1.
int s_dither_bit = 0, s_tex_filter = 0, s_skip_field = -1;
int s_tex_aniso = 1, s_accurate_blend = 1, s_dither_mode = 1;

namespace {

// Each value names the flat batch's flush and the value plus one the textured batch's, so
// neighbouring sites need a gap of at least two. Zero is unusable because the site table takes it
// for an empty slot.
enum FlushSite : int {
    SITE_DRAW_AREA = 1201,
    SITE_DRAW_OFFSET = 1211,
    SITE_MASK_BITS = 1221,
    SITE_SKIP_FIELD = 1231,
};

void glb_init(uint16_t* vram) {
    s_vram = vram;
    // A GPU reset turns blending off, as the software renderer's init does: a primitive drawn
    // before the next mode command must not blend with the previous run's last mode.
    s_semi_en = s_semi_mode = 0;
    gl_clut_cache_clear();
    // Both renderers receive the same pointer and so work on the same pixels; the buffer stays the
    // caller's.
    sw_renderer_init(vram);
}

// The CPU copy always stays at 1x: the requested scale is for the GPU surfaces.
void glb_set_scale(int scale) {
    // Clamps the request to 1 to 32: 0 becomes 1 and 40 becomes 32.
    s_req_scale = scale < 1 ? 1 : (scale > 32 ? 32 : scale);
    sw_renderer_set_scale(1);
}

// Reports the scale in effect, which is a different variable from the requested one, so it need
// not match the last glb_set_scale.
int glb_scale() { return s_out_scale; }

int glb_set_texture_filter(int mode) {
    // The unsigned cast turns a negative mode into a huge number, so one comparison rejects both
    // ends of the range.
    s_tex_filter = static_cast<unsigned>(mode) <= 3u ? mode : 0;
    sw_set_texture_filter(mode != 0);
    return s_tex_filter;
}

int glb_texture_filter() { return s_tex_filter; }

// No flush is needed: a queued batch is drawn with the blend mode stored beside it, not with these
// variables.
void glb_set_semi_transparency(int enabled, int mode) {
    s_semi_en = enabled;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void glb_set_mask_bits(int set, int check) {
    const int checked = check != 0;
    // Only a change of the check flushes. The flush functions read s_mask_check at draw time,
    // while the set bit travels with each batch.
    if (checked != s_mask_check) {
        flush_batches(SITE_MASK_BITS, SITE_MASK_BITS + 1);
        // Pending uploads carry their mask bits into the stencil before the check reads it; a textured
        // batch that could not keep stencil bit 0 left it to be rebuilt now.
        if (checked && s_raster_ok && s_up_nrects) flush_cpu_upload();
        // Must follow the upload flush above, so that the rebuild sees those pixels too. With the
        // check off, the stencil may stay out of date, since nothing tests it.
        if (checked && s_raster_ok && !s_stencil_valid) rebuild_mask_stencils();
    }
    s_mask_check = checked;
    s_mask_set = set != 0;
    sw_set_mask_bits(set, check);
}

// Unpacks four 5-bit fields and ignores the bits above them. For example, 0x10463 gives masks 3
// and 3, offset x 1 and offset y 2.
void glb_set_texture_window(uint32_t word) {
    s_tw_mask_x = int(word & 31);
    s_tw_mask_y = int((word >> 5) & 31);
    s_tw_off_x = int((word >> 10) & 31);
    s_tw_off_y = int((word >> 15) & 31);
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

// Precise positions (16.16 fixed point) and perspective weights of the next triangle, for the GPU
// draw and for the software renderer when it draws the same triangle.
void glb_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s_pc_valid = enabled != 0;
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; i++) {
        // 16.16 to float: 0x18000 is 98304, and 98304 / 65536 gives 1.5. Dividing by a power of
        // two adds no error; only the conversion of large values rounds.
        s_pc_x[i] = float(xs[i]) / 65536.0f;
        s_pc_y[i] = float(ys[i]) / 65536.0f;
    }
    sw_set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int enabled, float w0, float w1, float w2) {
    // One weight that is zero, negative or NaN turns perspective off for the whole triangle, while
    // the software renderer still gets the caller's own flag and weights.
    s_pq_valid = enabled && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    s_pq[0] = w0;
    s_pq[1] = w1;
    s_pq[2] = w2;
    sw_set_perspective_triangle(enabled, w0, w1, w2);
}

void glb_set_depth_triangle(int enabled, float z0, float z1, float z2) {
    // Same rule as for the perspective weights, but the depths stay on the GPU side.
    s_pz_valid = enabled && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    s_pz[0] = z0;
    s_pz[1] = z1;
    s_pz[2] = z2;
}

void glb_set_dither(int enabled) { s_dither_bit = enabled != 0; }

void glb_set_skip_field(int field) {
    // Any negative field means no skipping; others reduce to their parity, so 3 becomes 1.
    const int value = field < 0 ? -1 : (field & 1);
    if (value == s_skip_field) return;
    // Without a context there is nothing to draw or set, so the value is only remembered.
    if (!s_ctx) {
        s_skip_field = value;
        return;
    }
    // Queued primitives must be drawn under the old field. This flush also queues its batches for
    // the wide surfaces, so hiw_flush has to come after it.
    flush_batches(SITE_SKIP_FIELD, SITE_SKIP_FIELD + 1);
    hiw_flush();
    s_skip_field = value;
    // The uniforms live in the programs, so they are updated only once both exist.
    if (s_geo_prog && s_tex_prog) skip_field_apply_uniforms();
}

void glb_set_draw_area(int left, int top, int right, int bottom) {
    if (left != s_area_x1 || top != s_area_y1 || right != s_area_x2 || bottom != s_area_y2) {
        // Runs before the new corners are stored, so waiting primitives are still drawn with the
        // old area. Resending the same area costs no flush.
        flush_batches(SITE_DRAW_AREA, SITE_DRAW_AREA + 1);
        pgxp_depth_request_clear(1);
        s_area_x1 = left;
        s_area_y1 = top;
        s_area_x2 = right;
        s_area_y2 = bottom;
    }
    // Forwarded even when nothing changed here, because glb_get_draw_area answers from the
    // software renderer's copy.
    sw_set_draw_area(left, top, right, bottom);
}

void glb_get_draw_area(int* left, int* top, int* right, int* bottom) { sw_get_draw_area(left, top, right, bottom); }

void glb_set_draw_offset(int x, int y) {
    // An unchanged offset returns early and leaves the batches whole.
    if (x == s_off_x && y == s_off_y) return;
    flush_batches(SITE_DRAW_OFFSET, SITE_DRAW_OFFSET + 1);
    s_off_x = x;
    s_off_y = y;
}

}  // namespace

// Primitive drawing (gl_cpu_draws.cpp), fills (gl_fill.cpp) and transfers (gl_transfers.cpp).
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void glb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void glb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
void glb_vram_write(int x, int y, uint16_t pixel);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
// Native-wide surfaces (gl_wide.cpp).
void glb_wide_configure(int w, int margin);
void glb_wide_set_view(int enabled, int shift, int left, int right);
void* glb_wide_set_target(int base);
void glb_wide_disable_target();
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t* out, int stride, int base, int y, int h);
int glb_wide_dump_full(uint32_t* out, int limit, int* out_w, int* out_h, int base);
void glb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend);

// The entries are matched to the struct's fields by position, so their order must follow its
// declaration. Swapping two of the same signature, such as glb_scale and glb_texture_filter, would
// still compile. The setters above have internal linkage and are reached from other files through
// this table. A null entry marks an operation this backend does not provide.
const GpuRenderBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_set_skip_field,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // texture-replacement notes
    nullptr,  // upload bracket
    glb_wide_feedback_rect,
    depth24_upload_policy,
    gl_clut_cache_clear,
    gl_clut_cache_state,
};
