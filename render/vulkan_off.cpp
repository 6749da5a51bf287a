// The Vulkan renderer is not part of this build: its backend is not available.
#include "render/vulkan_renderer.h"

const GpuRenderBackend* vk_backend_get() { return nullptr; }
