// No reference-timing DMA model is part of this build: none is ever selected, so a machine state
// carries no section of it and none loads.
#include "psx/dma.h"

uint32_t dsm_flags() { return 0; }
int dma_src_active() { return 0; }
uint32_t dma_src_wire_bytes() { return 0; }
void dma_src_wire_write(uint8_t*) {}
int dma_src_wire_read(const uint8_t*, uint32_t) { return 0; }
