// No reference raster model is part of this build: GPUSTAT keeps its own raster bits, GP1 words
// are not followed, the model keeps no bytes in a state section and loads no raster record.
#include "psx/reference_raster.h"

int interrupts_raster_gpu_status(uint32_t*) { return 0; }
void interrupts_raster_gp1(uint32_t) {}
uint32_t interrupts_source_snapshot_bytes() { return 0; }
void interrupts_source_snapshot_write(void*) {}
int interrupts_source_snapshot_read(const void*, uint32_t size, int) { return size == 0 ? 1 : 0; }
int interrupts_raster_comparison_active() { return 0; }
uint32_t interrupts_raster_wire_bytes() { return 80; }
uint8_t* interrupts_raster_wire_write(uint8_t* buffer) { return buffer ? buffer + 80 : nullptr; }
int interrupts_raster_wire_read(const uint8_t*, uint32_t) { return 0; }
void interrupts_note_state_load(int) {}
