// No overlay capture in this build: DMA transfers are not looked at.
#include "codegen/overlay_capture.h"

void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
