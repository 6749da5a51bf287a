// The reference texture cache model is not part of this build: it follows no event and keeps no
// bytes in the GPU's state section.
#include "psx/gpu_sw_renderer.h"

void sw_source_texture_control(int, uint32_t) {}
uint32_t sw_source_texture_snapshot_bytes() { return 0; }
void sw_source_texture_snapshot_write(void*) {}
int sw_source_texture_snapshot_read(const void*, uint32_t size, int) { return size == 0 ? 1 : 0; }
