// The DMA transfer in progress, as the memory bus and the code guards see it. The DMA controller
// sets these around every transfer; stores made while g_dma_exec_depth > 0 are DMA stores.
#pragma once

#include <cstdint>

#include "psx/store_switches.h"

extern StoreSwitch<int32_t, kStoreSwitchDma> g_dma_exec_depth;
extern int32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

// Cycles a CPU load waits for the bus while DMA holds it; read on every timed load.
extern uint32_t g_dma_cpu_read_wait;
inline uint32_t dma_cpu_read_penalty() { return g_dma_cpu_read_wait; }

// A chopped transfer's windows on the console's timing, as the CPU's device loads meet them (its RAM
// loads, in line or not, meet none): the
// DMA holds the bus for a window of words (17 cycles for every 16, as a burst reads RAM), then
// leaves it to the CPU for the CPU window and 6 cycles more; a CPU access begun in that time holds
// the next window off until it ends, and one begun in a window waits for its end. No words while
// no chopped transfer runs; the last one's end stays.
struct DmaChopBus {
    uint64_t window_start;  // the first cycle of the window that moves word `done`
    uint64_t end;           // when the last window ends, as the accesses so far leave it
    uint32_t done;          // words of the windows before
    uint32_t words;         // the transfer's words; 0 when none runs
    uint32_t window_words;
    uint32_t cpu_cycles;  // the bus's time for the CPU between two windows
};
extern DmaChopBus g_dma_chop_bus;
constexpr uint32_t kDmaChopCpuExtra = 6;
// Between two windows each CPU access waits this much more for the bus to come back from the
// controller: the console's CHCR polling loop takes 10 cycles a pass there, 6 without a transfer.
constexpr uint32_t kDmaChopHandBack = 4;
// Starts the windows at cycle `at`; returns when the last one ends with no CPU access between.
uint64_t dma_chop_bus_start(uint64_t at, uint32_t words, uint32_t window_words, uint32_t cpu_window);
// A CPU bus access that would begin at cycle `at` and hold the bus `cycles`: the cycles it waits
// for the DMA's window.
uint32_t dma_chop_bus_access(uint64_t at, uint32_t cycles);
inline uint32_t dma_chop_bus_wait(uint64_t at, uint32_t cycles) {
    return g_dma_chop_bus.words ? dma_chop_bus_access(at, cycles) : 0;
}
