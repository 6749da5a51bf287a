// No reference-timing DMA model is part of this build: none is ever selected.
#include "psx/dma.h"

uint32_t dsm_flags() { return 0; }
