// No reference raster model is part of this build: GPUSTAT keeps its own raster bits, GP1 words
// are not followed and the model keeps no bytes in a state section.
#include "psx/reference_raster.h"

int interrupts_raster_gpu_status(uint32_t*) { return 0; }
void interrupts_raster_gp1(uint32_t) {}
uint32_t interrupts_source_snapshot_bytes() { return 0; }
void interrupts_source_snapshot_write(void*) {}
int interrupts_source_snapshot_read(const void*, uint32_t size, int) { return size == 0 ? 1 : 0; }
