// The Vulkan renderer's services to the renderer facade.
#pragma once

#include "psx/gpu_renderer.h"

// The Vulkan backend's operation table, null when it is not available.
const GpuRenderBackend* vk_backend_get();
