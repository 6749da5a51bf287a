// The reference raster and timing models of the interrupt controller, as the GPU asks them.
#pragma once

#include <cstdint>

// 1 with the modelled GPUSTAT raster bits in *out while a reference raster model runs.
int interrupts_raster_gpu_status(uint32_t* out);
// A GP1 word the reference raster model follows.
void interrupts_raster_gp1(uint32_t word);
// The model's bytes in the GPU's state section.
uint32_t interrupts_source_snapshot_bytes();
void interrupts_source_snapshot_write(void* out);
// 1 when the bytes were accepted (and applied when apply is set).
int interrupts_source_snapshot_read(const void* data, uint32_t size, int apply);
