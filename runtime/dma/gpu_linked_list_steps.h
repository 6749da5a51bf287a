// The GPU linked-list walker's steps over any set of callbacks: the walker's API runs them through
// its callback record, the GPU channel through its own functions, called directly at every walked
// word and header.
#pragma once

#include <cstdint>

#include "psx/dma_gpu_ll.h"

namespace dma_gpu_ll_steps {

constexpr uint32_t kLinkMask = 0x00FFFFFF;

// The link's low two bits do not reach the address lines.
inline uint32_t link_word(uint32_t link) { return link & 0x00FFFFFC; }

template <class Ops>
void finish(DmaGpuLlWalker* w, Ops& ops) {
    w->delay = 0;
    w->active = 0;
    w->phase = 0;
    ops.complete(w->error != 0);
}

// Ops: resolve(address), read(address), observe(node, header), begin(node, words) -> nonzero to pass
// the words on, emit(address, word), complete(error), link_ends(link) -> bool (past the end of RAM).
template <class Ops>
void advance(DmaGpuLlWalker* w, uint32_t cycles, Ops& ops) {
    if (!w->active || cycles == 0) return;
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
                w->node_addr = ops.resolve(w->node_addr);
                const uint32_t header = ops.read(w->node_addr);
                ops.observe(w->node_addr, header);
                ++w->node_count;
                ++w->step_count;
                w->word_count = header >> 24;
                w->word_index = 0;
                w->next_addr = header & kLinkMask;
                if (w->word_count != 0) {
                    w->phase = 2;
                    w->forward = 1;
                    // The node begins in the same cycle as its header.
                    w->forward = ops.begin(w->node_addr, w->word_count) != 0;
                    w->phase = 3;
                    w->delay = 1;
                    break;
                }
                w->empty_node_index = w->empty_node_index < 0 ? 0 : w->empty_node_index + 1;
                w->forward = ops.begin(w->node_addr, 0) != 0;
                if (ops.link_ends(w->next_addr)) {
                    finish(w, ops);
                    return;
                }
                w->node_addr = ops.resolve(link_word(w->next_addr));
                w->delay = 1;
                break;
            }
            case 2:
                w->forward = ops.begin(w->node_addr, w->word_count) != 0;
                w->phase = 3;
                w->delay = 1;
                break;
            case 3: {
                const uint32_t address = ops.resolve(w->node_addr + 4 + 4 * w->word_index);
                if (w->forward) {
                    const uint32_t word = ops.read(address);
                    ops.emit(address, word);
                }
                ++w->step_count;
                ++w->word_index;
                if (w->word_index >= w->word_count) {
                    if (ops.link_ends(w->next_addr)) {
                        finish(w, ops);
                        return;
                    }
                    w->phase = 1;
                    w->node_addr = ops.resolve(link_word(w->next_addr));
                }
                w->delay = 1;
                break;
            }
            default:
                w->error = 1;
                w->active = 0;
                w->phase = 0;
                ops.complete(1);
                return;
        }
        if (!w->active) return;  // a callback cancelled the walk
        if (left == 0) return;   // delay stays 1: the next step is due one cycle later
        cost = 1;
    }
}

}  // namespace dma_gpu_ll_steps
