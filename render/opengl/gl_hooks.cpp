// The answers the GPU asks of this renderer, installed at start-up into the record it owns.
#include "render/opengl/gl_internal.h"
#include "render/opengl_hooks.h"

namespace {
const GpuRenderBackend* direct_backend() { return &GL_BACKEND; }
// No mod texture banks are kept on the GPU, and nothing here needs precise vertices.
int no_texture_banks() { return 0; }
int no_precise_rendering() { return 0; }
int no_bank_selected(int) { return 0; }
}  // namespace

void gl_renderer_hooks_install() {
    g_gl_renderer_hooks = PsxGlRendererHooks{direct_backend, no_texture_banks, no_precise_rendering, no_bank_selected};
}
