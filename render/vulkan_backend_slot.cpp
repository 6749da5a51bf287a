// The Vulkan backend table as the renderer facade asks for it: none until the Vulkan renderer,
// built above the GPU, installs its own.
#include "render/vulkan_renderer.h"

namespace {
const GpuRenderBackend* s_table = nullptr;
}

void vk_backend_install(const GpuRenderBackend* table) { s_table = table; }

const GpuRenderBackend* vk_backend_get() { return s_table; }
