// GPU linked-list walker. One step per guest cycle; a header with words and the start of its node
// share one cycle, so a list of n nodes carrying w words takes n + w cycles.
#include <cstring>

#include "gpu_linked_list_steps.h"
#include "psx/dma_gpu_ll.h"

namespace {

// The callback record as the steps call it: a null callback does nothing (a null begin_node passes
// every node's words on, a null link_ends ends the list only at a link with bit 23 set).
struct RecordOps {
    const DmaGpuLlOps* ops;
    void* ctx;
    uint32_t resolve(uint32_t address) { return ops->resolve_address ? ops->resolve_address(ctx, address) : address; }
    uint32_t read(uint32_t address) { return ops->read_word(ctx, address); }
    void observe(uint32_t node, uint32_t header) {
        if (ops->observe_header) ops->observe_header(ctx, node, header);
    }
    int begin(uint32_t node, uint32_t words) { return ops->begin_node ? ops->begin_node(ctx, node, words) : 1; }
    void emit(uint32_t address, uint32_t word) {
        if (ops->emit_word) ops->emit_word(ctx, address, word);
    }
    void complete(int error) {
        if (ops->complete) ops->complete(ctx, error);
    }
    bool link_ends(uint32_t link) { return ops->link_ends ? ops->link_ends(ctx, link) != 0 : (link & 0x800000) != 0; }
};

}  // namespace

void dma_gpu_ll_start(DmaGpuLlWalker* walker, uint32_t address, uint32_t budget) {
    std::memset(walker, 0, sizeof *walker);
    walker->active = 1;
    walker->phase = 1;
    walker->start_addr = address;
    walker->node_addr = address;
    walker->delay = 1;
    walker->budget = budget;
    walker->empty_node_index = -1;
}

void dma_gpu_ll_cancel(DmaGpuLlWalker* walker) { std::memset(walker, 0, sizeof *walker); }

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLlWalker* walker) {
    if (!walker->active) return 0xFFFFFFFFu;
    return walker->delay ? walker->delay : 1;
}

void dma_gpu_ll_advance(DmaGpuLlWalker* w, uint32_t cycles, const DmaGpuLlOps* ops, void* ctx) {
    if (!w->active || cycles == 0 || !ops || !ops->read_word) return;
    RecordOps record{ops, ctx};
    dma_gpu_ll_steps::advance(w, cycles, record);
}
