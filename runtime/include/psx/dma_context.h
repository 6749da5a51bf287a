// The DMA transfer in progress, as the memory bus and the code guards see it. The DMA controller
// sets these around every transfer; stores made while g_dma_exec_depth > 0 are DMA stores.
#pragma once

#include <cstdint>

extern int32_t g_dma_exec_depth;
extern int32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

// Cycles a CPU load waits for the bus while DMA holds it; read on every timed load.
extern uint32_t g_dma_cpu_read_wait;
inline uint32_t dma_cpu_read_penalty() { return g_dma_cpu_read_wait; }
