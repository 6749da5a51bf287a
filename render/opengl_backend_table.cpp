// The OpenGL backend table as the renderer facade asks for it.
#include "render/opengl_hooks.h"
#include "render/opengl_renderer.h"

const GpuRenderBackend* gl_backend_get() { return g_gl_renderer_hooks.backend(); }
