// The DMA transfer in progress (see psx/dma_context.h).
#include "psx/dma_context.h"

decltype(g_dma_exec_depth) g_dma_exec_depth;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cpu_read_wait = 0;
DmaChopBus g_dma_chop_bus{};

namespace {

// Cycles of RAM reads up to word w of a burst: a row address load every 16 words.
uint64_t burst_cycles(uint32_t w) { return (uint64_t(w) * 17 + 15) / 16; }

uint64_t window_cycles(const DmaChopBus& b) {
    const uint32_t n = b.words - b.done < b.window_words ? b.words - b.done : b.window_words;
    return burst_cycles(b.done + n) - burst_cycles(b.done);
}

}  // namespace

uint64_t dma_chop_bus_start(uint64_t at, uint32_t words, uint32_t window_words, uint32_t cpu_window) {
    DmaChopBus& b = g_dma_chop_bus;
    b = DmaChopBus{at, 0, 0, words, window_words ? window_words : 1, cpu_window + kDmaChopCpuExtra};
    const uint32_t windows = (words + b.window_words - 1) / b.window_words;
    b.end = at + burst_cycles(words) + (windows ? uint64_t(windows - 1) * b.cpu_cycles : 0);
    if (!words) b.words = 0;
    return b.end;
}

uint32_t dma_chop_bus_access(uint64_t at, uint32_t cycles) {
    DmaChopBus& b = g_dma_chop_bus;
    uint32_t wait = 0;
    while (b.words) {
        if (at < b.window_start) {
            // The CPU's time between two windows: an access that runs past it holds the next one off.
            if (at + cycles > b.window_start) {
                b.end += at + cycles - b.window_start;
                b.window_start = at + cycles;
            }
            wait += kDmaChopHandBack;
            break;
        }
        const uint64_t window_end = b.window_start + window_cycles(b);
        if (at < window_end) {
            wait += static_cast<uint32_t>(window_end - at);
            at = window_end;
        }
        b.done += b.window_words;
        if (b.done >= b.words) {
            b.words = 0;  // the end stands for the controller
            break;
        }
        b.window_start = window_end + b.cpu_cycles;
    }
    return wait;
}
