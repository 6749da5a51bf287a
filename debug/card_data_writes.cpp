// The card data-write tracker: each card data byte the guest reads marks the first following
// guest write whose low byte equals it.
#include <atomic>
#include <cstring>

#include "debug/card_recorders.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"

namespace {

// Holds one pending byte at a time: arming stores the byte with its card context, and the next
// write that matches it becomes a ring record and disarms the tracker. The card bit in
// g_debug_store_watch is set and cleared together with s_armed. Readers get a pointer to the live
// ring, not a copy.
CardDataWriteRecord s_ring[kCardDataWritesRing];
uint32_t s_head = 0;
std::atomic<uint64_t> s_seq{0};
bool s_armed = false;
uint8_t s_armed_value = 0;
uint16_t s_armed_state = 0;
uint8_t s_armed_idx = 0;
uint8_t s_armed_slot = 0;

}  // namespace

// Arming again before a match replaces the pending byte, which then leaves no record.
void card_data_writes_arm(uint8_t byte, int card_state, uint8_t data_index, uint8_t slot) {
    s_armed = true;
    g_debug_store_watch |= kDebugStoreWatchCard;
    s_armed_value = byte;
    s_armed_state = static_cast<uint16_t>(card_state);
    s_armed_idx = data_index;
    s_armed_slot = slot;
}

int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width) {
    // Only the low byte counts, whatever the width: a write of 0x12345641 matches an armed 0x41.
    if (!s_armed || (value & 0xFF) != s_armed_value) return 0;
    const uint64_t seq = s_seq.load(std::memory_order_relaxed);
    s_ring[s_head] = CardDataWriteRecord{
        seq,   psx_get_cycle_count(), addr,        g_debug_last_store_pc,       g_debug_current_func_addr,
        value, s_armed_state,         s_armed_idx, static_cast<uint8_t>(width), s_armed_slot};
    s_armed = false;
    g_debug_store_watch &= ~kDebugStoreWatchCard;
    s_head = (s_head + 1) % kCardDataWritesRing;
    // Stored last with release order, so a reader that acquires the new count also sees the record
    // and head behind it.
    s_seq.store(seq + 1, std::memory_order_release);
    return 1;
}

uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* total, uint32_t* head) {
    const uint64_t t = s_seq.load(std::memory_order_acquire);
    if (ring) *ring = s_ring;
    if (total) *total = t;
    if (head) *head = s_head;
    // Until the ring fills, the records start at slot 0; after that the oldest one sits at head.
    return t < kCardDataWritesRing ? static_cast<uint32_t>(t) : kCardDataWritesRing;
}

void card_data_writes_reset() {
    std::memset(static_cast<void*>(s_ring), 0, sizeof s_ring);
    s_head = 0;
    s_seq.store(0, std::memory_order_release);
    // Drops a pending byte as well, so a read from before the reset cannot produce a record after
    // it.
    s_armed = false;
    g_debug_store_watch &= ~kDebugStoreWatchCard;
}
