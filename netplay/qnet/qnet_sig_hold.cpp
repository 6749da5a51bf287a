// Signals held for a player whose agent does not exist yet: eight players, 24 signals each, freed
// by age from the first signal.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/qnet/qnet_host_ice.h"

namespace {

constexpr int kEntriesPerPlayer = 24;

// A slot is in use exactly while its entries pointer is set. The comparison stops at the length
// the stored id can hold, so an id cut short when stored is still found.
QNetSigHoldSlot* find(QNetSigHold* hold, const char* player_id) {
    if (!hold || !player_id || !player_id[0]) return nullptr;
    for (QNetSigHoldSlot& slot : hold->slots)
        if (slot.entries && std::strncmp(slot.player_id, player_id, sizeof slot.player_id - 1) == 0) return &slot;
    return nullptr;
}

// Zeroing the slot nulls the entries pointer, which marks it free again. An empty slot may be
// passed too, since free accepts null.
void free_slot(QNetSigHoldSlot& slot) {
    std::free(slot.entries);
    std::memset(&slot, 0, sizeof slot);
}

}  // namespace

int qnet_sig_hold_push(QNetSigHold* hold, const char* player_id, int seat, const QNetSignal* signal, uint64_t now) {
    if (!hold || !player_id || !player_id[0] || !signal) return -1;
    QNetSigHoldSlot* slot = find(hold, player_id);
    if (!slot) {
        for (QNetSigHoldSlot& free : hold->slots)
            if (!free.entries) {
                slot = &free;
                break;
            }
        if (slot) {
            slot->entries = static_cast<QNetSigHoldEntry*>(std::calloc(kEntriesPerPlayer, sizeof(QNetSigHoldEntry)));
            if (slot->entries) {
                std::snprintf(slot->player_id, sizeof slot->player_id, "%s", player_id);
                slot->count = 0;
                // Stamped once, when the slot is taken: later signals do not extend the player's
                // hold.
                slot->taken_ms = now;
            } else {
                slot = nullptr;
            }
        }
    }
    // Reached when no slot is free, the allocation failed or the player already holds 24. The new
    // signal is refused and counted; those held stay.
    if (!slot || slot->count >= kEntriesPerPlayer) {
        ++hold->overflows;
        return -1;
    }
    slot->entries[slot->count].signal = *signal;
    slot->entries[slot->count].seat = seat;
    ++slot->count;
    return 0;
}

int qnet_sig_hold_count(const QNetSigHold* hold, const char* player_id) {
    const QNetSigHoldSlot* slot = find(const_cast<QNetSigHold*>(hold), player_id);
    return slot ? slot->count : 0;
}

// The pointer leads into the slot's own array, so it dies when the player's slot is dropped,
// cleared or expired.
const QNetSigHoldEntry* qnet_sig_hold_get(const QNetSigHold* hold, const char* player_id, int index) {
    const QNetSigHoldSlot* slot = find(const_cast<QNetSigHold*>(hold), player_id);
    if (!slot || index < 0 || index >= slot->count) return nullptr;
    return &slot->entries[index];
}

void qnet_sig_hold_drop(QNetSigHold* hold, const char* player_id) {
    if (QNetSigHoldSlot* slot = find(hold, player_id)) free_slot(*slot);
}

void qnet_sig_hold_clear(QNetSigHold* hold) {
    if (!hold) return;
    for (QNetSigHoldSlot& slot : hold->slots) free_slot(slot);
}

void qnet_sig_hold_expire(QNetSigHold* hold, uint64_t now, uint64_t max_age) {
    if (!hold) return;
    // The first time test keeps the unsigned subtraction from wrapping if now lies before the
    // stamp. With a stamp of 5000 and a max_age of 1000, the slot survives at 6000 and goes at
    // 6001.
    for (QNetSigHoldSlot& slot : hold->slots)
        if (slot.entries && now >= slot.taken_ms && now - slot.taken_ms > max_age) free_slot(slot);
}
