// What the timing pieces of the core need from neighbours that may not be linked: the DMA
// controller's CPU-side queries, the mod runtime's host output scope and the precise runner's flag.
// Weak stand-ins live in timing_needs.cpp; the real owners replace them.
#pragma once

#include <cstdint>

uint32_t dma_cpu_read_penalty();
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
int psx_mod_host_output_scope();
extern uint32_t g_precise_mode;
