// The DMA controller alone against the scripted neighbours (dma_fakes.h): its register addresses, a
// scheduler reduced to what the controller needs, and channel starts the way a guest makes them.
#pragma once

#include <cstdint>

#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "tests/runtime/dma/dma_fakes.h"

namespace dmatest {

constexpr uint32_t MADR(int n) { return 0x1F801080 + 16 * n; }
constexpr uint32_t BCR(int n) { return 0x1F801084 + 16 * n; }
constexpr uint32_t CHCR(int n) { return 0x1F801088 + 16 * n; }
constexpr uint32_t kDpcr = 0x1F8010F0;
constexpr uint32_t kDicr = 0x1F8010F4;
constexpr uint32_t kAllEnabled = 0x0FEDCBA9;

// The cycle the tiny scheduler last brought the controller to.
inline uint64_t s_synced;

// The scheduler's catch-up reduced to what the DMA controller needs.
inline void tiny_scheduler() {
    const uint64_t n = psx_cycle_count - s_synced;
    s_synced = psx_cycle_count;
    if (n == 0) return;
    psx_in_device_service = 1;
    dma_advance(static_cast<uint32_t>(n));
    psx_in_device_service = 0;
}

// Clears the neighbours and the clock and installs the tiny scheduler.
inline void reset_with_scheduler() {
    fake_reset();
    s_synced = 0;
    fake().service = tiny_scheduler;
}

// Starts a channel the way a guest does: MADR, BCR, then CHCR.
inline void start(int n, uint32_t madr, uint32_t bcr, uint32_t chcr) {
    dma_write(MADR(n), madr);
    dma_write(BCR(n), bcr);
    dma_write(CHCR(n), chcr);
}

}  // namespace dmatest
