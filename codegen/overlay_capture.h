// Overlay capture: code that DMA brings into RAM, seen before and after the transfer.
#pragma once

#include <cstdint>

void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);
