// The OpenGL renderer's answers to the GPU, taken from the record its library fills at start-up.
#include "render/opengl_hooks.h"

#include "render/opengl_renderer.h"

namespace {
// Forwards each question to a function pointer in one global record, which starts out filled with
// the no_ functions below. Those answer 0, null or nothing, so callers need no check for a missing
// renderer. Once the record is replaced, the same entry points reach the new functions.
const GpuRenderBackend* no_backend() { return nullptr; }
int no_texture_banks() { return 0; }
int no_precise_rendering() { return 0; }
int no_bank_selected(int) { return 0; }
int no_hd_texture_mode(int) { return 0; }
void no_hd_texture_cache() {}
// Reports a miss and leaves the width and height outputs unwritten, so callers should read them
// only after a nonzero result.
int no_hd_texture_cached(uint64_t, uint64_t, int*, int*) { return 0; }
int no_projective() { return 0; }
void no_projected_triangle(const ProjectedVertex*, uint16_t, uint16_t, uint16_t, int, int, int) {}
int no_frame_generation() { return 0; }
void no_fg_source(const int32_t*, const int32_t*, const int32_t*, const int32_t*, const int32_t*) {}
void no_recovery_note(int) {}
}  // namespace

PsxGlRendererHooks psx_gl_renderer_hooks_defaults() {
    // The initialiser is positional and must follow the field order of PsxGlRendererHooks. Several
    // fields share the type int (*)(), so swapping two of those would still compile.
    return {no_backend,         no_texture_banks,    no_precise_rendering, no_bank_selected,
            no_hd_texture_mode, no_hd_texture_cache, no_hd_texture_cached, no_projective, no_projected_triangle,
            no_frame_generation, no_fg_source, no_recovery_note};
}

PsxGlRendererHooks g_gl_renderer_hooks = psx_gl_renderer_hooks_defaults();

// None of these forwarders tests its pointer, so whoever changes the record has to keep each field
// non-null.
int gl_renderer_texture_banks_supported() { return g_gl_renderer_hooks.texture_banks_supported(); }
int gl_renderer_pgxp_render_wanted() { return g_gl_renderer_hooks.pgxp_render_wanted(); }
int gl_renderer_frame_generation() { return g_gl_renderer_hooks.frame_generation(); }
void gl_renderer_fg_source(const int32_t* src_id, const int32_t* view, const int32_t* proj, const int32_t* screen_x,
                           const int32_t* screen_y) {
    g_gl_renderer_hooks.fg_source(src_id, view, proj, screen_x, screen_y);
}
void gl_renderer_note_wide_triangle_recovery(int flag) { g_gl_renderer_hooks.note_wide_triangle_recovery(flag); }
int gl_renderer_select_texture_bank(int bank) { return g_gl_renderer_hooks.select_texture_bank(bank); }
int psx_gl_projective_supported() { return g_gl_renderer_hooks.projective_supported(); }
void psx_gl_draw_projected_triangle(const ProjectedVertex* v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                    int raw, int semi, int persp) {
    g_gl_renderer_hooks.draw_projected_triangle(v, texpage, clut_x, clut_y, raw, semi, persp);
}
