// GPU linked-list walker: steps through an ordering table one guest cycle at a time and hands
// each node's GP0 words to callbacks. It knows nothing of guest memory or of the GPU.
#pragma once

#include <cstdint>

struct DmaGpuLlWalker {
    uint8_t active;
    uint8_t phase;    // 1 read a header, 2 begin a node, 3 pass on a word
    uint8_t forward;  // the current node's words are read and handed on
    uint8_t error;    // a step met an invalid phase
    uint32_t start_addr;
    uint32_t node_addr;
    uint32_t next_addr;
    uint32_t word_count;
    uint32_t word_index;
    uint32_t delay;  // guest cycles until the next step
    uint32_t node_count;
    uint32_t budget;  // kept and saved, not consulted
    uint32_t step_count;
    int32_t empty_node_index;
};

struct DmaGpuLlOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t address);
    uint32_t (*read_word)(void* ctx, uint32_t address);
    void (*observe_header)(void* ctx, uint32_t node_address, uint32_t header);
    int (*begin_node)(void* ctx, uint32_t node_address, uint32_t word_count);
    void (*emit_word)(void* ctx, uint32_t word_address, uint32_t word);
    void (*complete)(void* ctx, int error);
    // Whether a link ends the list; null: only a link with bit 23 set does.
    int (*link_ends)(void* ctx, uint32_t link);
};

void dma_gpu_ll_start(DmaGpuLlWalker* walker, uint32_t address, uint32_t budget);
void dma_gpu_ll_cancel(DmaGpuLlWalker* walker);
uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLlWalker* walker);
void dma_gpu_ll_advance(DmaGpuLlWalker* walker, uint32_t cycles, const DmaGpuLlOps* ops, void* ctx);
