// The answers the GPU asks of this renderer, installed at start-up into the record it owns.
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_hooks.h"
#include "render/opengl_renderer.h"

namespace {
// The recording table while the render thread runs.
const GpuRenderBackend* direct_backend() { return s_rth_on ? gl_rt_backend() : &GL_BACKEND; }
int precise_rendering_wanted() { return s_pgxp_render_wanted; }
}  // namespace

void gl_renderer_hooks_install() {
    g_gl_renderer_hooks = PsxGlRendererHooks{direct_backend, gl_texture_banks_supported, precise_rendering_wanted,
                                               gl_select_texture_bank,
                                               gl_renderer_set_hd_texture_mode,
                                               gl_renderer_clear_hd_texture_cache,
                                               gl_renderer_hd_texture_cached,
                                               gl_renderer_projective_supported,
                                               gl_renderer_draw_projected_triangle,
                                               fg_enabled,
                                               fg_source_record,
                                               gl_wide_triangle_recovery_note};
}
