// The DMA transfer in progress, as the memory bus and the code guards see it. The DMA controller
// sets these around every transfer; stores made while g_dma_exec_depth > 0 are DMA stores.
#pragma once

#include <cstdint>

extern int32_t g_dma_exec_depth;
extern int32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;
