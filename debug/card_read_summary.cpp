// The card read summary: fills once, 32 records, until a reset.
#include <atomic>
#include <cstring>

#include "debug/card_recorders.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"

namespace {

// Keeps the earliest reads and drops later ones, so the table never wraps. A read is recorded
// first, and its destination address is added afterwards to the newest record.
CardReadSummaryRecord s_ring[kCardReadSummaryCap];
std::atomic<uint32_t> s_count{0};
std::atomic<uint64_t> s_seq{0};

}  // namespace

void card_read_summary_record(int slot, int command, int sector, uint8_t checksum, uint8_t data_index,
                              const uint8_t* data) {
    const uint32_t n = s_count.load(std::memory_order_relaxed);
    if (n >= kCardReadSummaryCap) return;
    CardReadSummaryRecord& r = s_ring[n];
    // Clears the slot first, so dest has no leftover value before card_read_summary_set_dest runs,
    // nor does data_peek when data is null.
    r = CardReadSummaryRecord{};
    r.seq = s_seq.load(std::memory_order_relaxed);
    r.cycle = psx_get_cycle_count();
    r.current_func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.sector = static_cast<uint16_t>(sector);
    r.slot = static_cast<uint8_t>(slot);
    r.command = static_cast<uint8_t>(command);
    r.checksum = checksum;
    r.data_index = data_index;
    // A non-null data must point to at least as many bytes as data_peek holds.
    if (data) std::memcpy(r.data_peek, data, sizeof r.data_peek);
    s_seq.store(r.seq + 1, std::memory_order_relaxed);
    // Raised only after the record is filled, so a reader that acquires the count does not see a
    // half-written slot counted.
    s_count.store(n + 1, std::memory_order_release);
}

void card_read_summary_set_dest(uint32_t addr) {
    const uint32_t n = s_count.load(std::memory_order_acquire);
    // Does nothing while the table is empty, since there is no record to complete.
    if (n) s_ring[n - 1].dest = addr;
}

uint32_t card_read_summary_get(const CardReadSummaryRecord** table) {
    if (table) *table = s_ring;
    return s_count.load(std::memory_order_acquire);
}

void card_read_summary_reset() {
    std::memset(static_cast<void*>(s_ring), 0, sizeof s_ring);
    s_count.store(0, std::memory_order_release);
    s_seq.store(0, std::memory_order_relaxed);
}
