// GPU linked-list walker. One step per guest cycle; a header with words and the start of its node
// share one cycle, so a list of n nodes carrying w words takes n + w cycles.
#include <cstring>

#include "psx/dma_gpu_ll.h"

namespace {

constexpr uint32_t kLinkMask = 0x00FFFFFF;

// Past the end of RAM (bit 23) the controller stops; 0xFFFFFF is only the usual such link.
bool link_ends(const DmaGpuLlOps* ops, void* ctx, uint32_t link) {
    return ops->link_ends ? ops->link_ends(ctx, link) != 0 : (link & 0x800000) != 0;
}

// The link's low two bits do not reach the address lines.
uint32_t link_word(uint32_t link) { return link & 0x00FFFFFC; }

uint32_t resolve(const DmaGpuLlOps* ops, void* ctx, uint32_t address) {
    return ops->resolve_address ? ops->resolve_address(ctx, address) : address;
}

void finish(DmaGpuLlWalker* w, const DmaGpuLlOps* ops, void* ctx) {
    w->delay = 0;
    w->active = 0;
    w->phase = 0;
    if (ops->complete) ops->complete(ctx, w->error != 0);
}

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
    if (cycles < w->delay) {
        w->delay -= cycles;
        return;
    }
    uint64_t left = cycles;
    uint64_t cost = w->delay;  // the first step pays the pending delay, later ones one cycle
    for (;;) {
        w->delay = 0;
        left -= cost;
        switch (w->phase) {
            case 1: {
                w->node_addr = resolve(ops, ctx, w->node_addr);
                const uint32_t header = ops->read_word(ctx, w->node_addr);
                if (ops->observe_header) ops->observe_header(ctx, w->node_addr, header);
                ++w->node_count;
                ++w->step_count;
                w->word_count = header >> 24;
                w->word_index = 0;
                w->next_addr = header & kLinkMask;
                if (w->word_count != 0) {
                    w->phase = 2;
                    w->forward = 1;
                    // The node begins in the same cycle as its header.
                    w->forward = ops->begin_node ? (ops->begin_node(ctx, w->node_addr, w->word_count) != 0) : 1;
                    w->phase = 3;
                    w->delay = 1;
                    break;
                }
                w->empty_node_index = w->empty_node_index < 0 ? 0 : w->empty_node_index + 1;
                w->forward = ops->begin_node ? (ops->begin_node(ctx, w->node_addr, 0) != 0) : 1;
                if (link_ends(ops, ctx, w->next_addr)) {
                    finish(w, ops, ctx);
                    return;
                }
                w->node_addr = resolve(ops, ctx, link_word(w->next_addr));
                w->delay = 1;
                break;
            }
            case 2:
                w->forward = ops->begin_node ? (ops->begin_node(ctx, w->node_addr, w->word_count) != 0) : 1;
                w->phase = 3;
                w->delay = 1;
                break;
            case 3: {
                const uint32_t address = resolve(ops, ctx, w->node_addr + 4 + 4 * w->word_index);
                if (w->forward) {
                    const uint32_t word = ops->read_word(ctx, address);
                    if (ops->emit_word) ops->emit_word(ctx, address, word);
                }
                ++w->step_count;
                ++w->word_index;
                if (w->word_index >= w->word_count) {
                    if (link_ends(ops, ctx, w->next_addr)) {
                        finish(w, ops, ctx);
                        return;
                    }
                    w->phase = 1;
                    w->node_addr = resolve(ops, ctx, link_word(w->next_addr));
                }
                w->delay = 1;
                break;
            }
            default:
                w->error = 1;
                w->active = 0;
                w->phase = 0;
                if (ops->complete) ops->complete(ctx, 1);
                return;
        }
        if (!w->active) return;  // a callback cancelled the walk
        if (left == 0) return;   // delay stays 1: the next step is due one cycle later
        cost = 1;
    }
}
