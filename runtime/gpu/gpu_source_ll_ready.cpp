// The GPU's readiness for the next packet of the reference DMA model's linked lists and uploads.
#include "psx/gpu.h"
#include "psx/source_gpu_runtime.h"
#include "runtime/gpu/gpu_internal.h"

int gpu_dma_source_ll_ready() {
    const GpuState& gpu = gpu_state();
    // The reference GPU runtime paces its own queue; its packets are taken as they come.
    if (source_gpu_runtime_active()) return 1;
    if (gpu.source_ll_incomplete_terminator || gpu.vram_read_active) return -1;
    if (gpu.gp0_state == 0) return 1;
    if (gpu.gp0_state == 3) return gpu.polyline_has_prev < 2 ? -1 : 0;
    return -1;
}
