// What the timing pieces of the core need from neighbours: the DMA controller's CPU-side queries,
// the mod runtime's host output scope and the precise runner's flag. Weak stand-ins for the ones
// without a linked owner live in timing_needs.cpp.
#pragma once

#include <cstdint>

#include "psx/dma.h"

int psx_mod_host_output_scope();
extern uint32_t g_precise_mode;
