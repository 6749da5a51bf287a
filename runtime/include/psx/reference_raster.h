// The reference raster and timing models of the interrupt controller, as the GPU and the
// machine-state container ask them.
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

// 1 while the reference NTSC raster model runs (a machine state then carries its raster section).
int interrupts_raster_comparison_active();
// The model's 80-byte raster record of the raster section. Write returns the position after the
// record (null for a null buffer); read answers 1 when the record was consistent and loaded.
uint32_t interrupts_raster_wire_bytes();
uint8_t* interrupts_raster_wire_write(uint8_t* buffer);
int interrupts_raster_wire_read(const uint8_t* buffer, uint32_t size);
// After a machine state was loaded: whether it carried a raster section; the model searches its
// next deadline again.
void interrupts_note_state_load(int raster_present);
