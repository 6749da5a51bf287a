// The DMA transfer in progress (see psx/dma_context.h).
#include "psx/dma_context.h"

int32_t g_dma_exec_depth = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cpu_read_wait = 0;
