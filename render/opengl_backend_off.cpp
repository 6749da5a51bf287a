// The OpenGL renderer is not part of this build: its backend table is not available.
#include "render/opengl_renderer.h"

const GpuRenderBackend* gl_backend_get() { return nullptr; }
