/*
 * Keeps up to depth snapshots in an unordered slot array, found by scanning for their tick; the
 * cursor only decides where the search for a free slot starts. Blobs come in through store, which
 * adopts a finished buffer, or capture, which has the spare filled and then trades it for the
 * chosen slot's old buffer. Both pick the slot with choose_slot, which evicts the lowest tick once
 * the ring is full. Dropping marks slots free but keeps their buffers for later captures; only
 * clear and destroy release everything. There is no locking, so callers must not use one ring from
 * two threads at once.
 */
#include "netplay/snap_ring.h"

#include <time.h>

#include <cstdlib>
#include <new>

namespace {

// Free slots can hold a stale buffer, so used is tested before the tick. At most one used slot
// carries a given tick, because choose_slot reuses a tick's own slot.
int find_tick(const ZizSnapRing* ring, uint32_t tick) {
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick == tick) return int(i);
    return -1;
}

// The slot for tick: its own, else a free one from the cursor, else the lowest tick (the highest
// index among equals). *was_free tells whether count must grow. -1 for a ring of depth 0.
int choose_slot(ZizSnapRing* ring, uint32_t tick, bool* was_free) {
    *was_free = false;
    if (ring->depth == 0) return -1;
    const int own = find_tick(ring, tick);
    if (own >= 0) return own;
    if (ring->count < ring->depth) {
        // A free slot still holding a dropped snapshot's buffer first: the capture swaps it in.
        int chosen = -1;
        // Visits each slot once, wrapping at the end: depth 4 with the cursor at 3 looks at 3, 0,
        // 1, 2. The first free slot is the fallback if none has a buffer.
        for (uint32_t n = 0; n < ring->depth; n++) {
            const uint32_t i = (ring->cursor + n) % ring->depth;
            if (ring->slots[i].used) continue;
            if (chosen < 0) chosen = int(i);
            if (ring->slots[i].data) {
                chosen = int(i);
                break;
            }
        }
        if (chosen >= 0) {
            *was_free = true;
            ring->cursor = (uint32_t(chosen) + 1) % ring->depth;
            return chosen;
        }
    }
    // The new tick is not compared with the victim's: a full ring of ticks 10 to 13 gives up 10
    // for tick 14, and also for tick 5.
    int victim = -1;
    for (uint32_t i = 0; i < ring->depth; i++) {
        if (!ring->slots[i].used) continue;
        if (victim < 0 || ring->slots[i].tick <= ring->slots[victim].tick) victim = int(i);
    }
    if (victim < 0) return -1;
    ring->cursor = (uint32_t(victim) + 1) % ring->depth;
    return victim;
}

void free_slot(ZizSnapSlot& s) {
    std::free(s.data);
    s = ZizSnapSlot{0, 0, nullptr, 0, 0};
}

// A dropped snapshot's buffer is kept, as the spare when that is smaller, else in its free slot:
// the captures that follow then write into pages already mapped instead of fresh allocations the
// kernel must fault in and clear. A rollback drops every tick after the one it loads and replays
// them at once, so each replayed tick's capture finds one.
void recycle_slot(ZizSnapRing* ring, ZizSnapSlot& s) {
    // The larger buffer becomes the spare and the old spare moves into the slot: with a spare of
    // 100 bytes and a slot of 300, the spare ends with 300 and the free slot with 100. The count
    // is left to the caller.
    if (s.data && s.capacity > ring->spare.capacity) {
        const ZizSnapSlot smaller = ring->spare;
        ring->spare = ZizSnapSlot{0, 0, s.data, 0, s.capacity};
        s = ZizSnapSlot{0, 0, smaller.data, 0, smaller.data ? smaller.capacity : 0};
        return;
    }
    s.used = 0;
    s.tick = 0;
    s.size = 0;
    if (!s.data) s.capacity = 0;
}

}  // namespace

ZizSnapRing* ziz_snap_ring_create(uint32_t depth) {
    if (depth == 0) depth = 40;
    if (depth > 512) depth = 512;
    ZizSnapRing* ring = static_cast<ZizSnapRing*>(std::calloc(1, sizeof(ZizSnapRing)));
    if (!ring) return nullptr;
    // Zeroed slots are already valid free ones: unused, with no buffer and no capacity.
    ring->slots = static_cast<ZizSnapSlot*>(std::calloc(depth, sizeof(ZizSnapSlot)));
    if (!ring->slots) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

// Frees the spare too, but keeps the slot array and depth, so the ring can be filled again.
void ziz_snap_ring_clear(ZizSnapRing* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; i++) free_slot(ring->slots[i]);
    free_slot(ring->spare);
    ring->count = 0;
    ring->cursor = 0;
}

void ziz_snap_ring_destroy(ZizSnapRing* ring) {
    if (!ring) return;
    ziz_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

uint32_t ziz_snap_ring_depth(const ZizSnapRing* ring) { return ring ? ring->depth : 0; }
uint32_t ziz_snap_ring_count(const ZizSnapRing* ring) { return ring ? ring->count : 0; }
bool ziz_snap_ring_has(const ZizSnapRing* ring, uint32_t tick) { return ring && find_tick(ring, tick) >= 0; }

bool ziz_snap_ring_store(ZizSnapRing* ring, uint32_t tick, uint8_t* data, uint64_t size) {
    if (!ring || !data || size == 0) return false;
    bool was_free = false;
    const int i = choose_slot(ring, tick, &was_free);
    if (i < 0) {
        std::free(data);
        return false;
    }
    ZizSnapSlot& s = ring->slots[i];
    // Frees what the slot held: the same tick's earlier blob, the evicted one, or a dropped one's
    // leftover. So data must not be a pointer that peek returned from this ring.
    std::free(s.data);
    s = ZizSnapSlot{1, tick, data, size, size};
    if (was_free) ring->count++;
    return true;
}

// The pointer is only lent. It holds until the tick is replaced, evicted, dropped or cleared; even
// a drop that frees nothing may make the buffer the next capture's target.
const uint8_t* ziz_snap_ring_peek(const ZizSnapRing* ring, uint32_t tick, uint64_t* out_size) {
    if (out_size) *out_size = 0;
    if (!ring) return nullptr;
    const int i = find_tick(ring, tick);
    if (i < 0) return nullptr;
    if (out_size) *out_size = ring->slots[i].size;
    return ring->slots[i].data;
}

int ziz_snap_ring_save(ZizSnapRing* ring, uint32_t tick, const ZizSnapHooks* hooks) {
    if (!ring || !hooks || !hooks->save) return 0;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const int r = hooks->save(hooks->user, tick, &data, &size);
    if (r == 0) return 0;
    if (!data || size == 0) {
        std::free(data);
        return 0;
    }
    return ziz_snap_ring_store(ring, tick, data, size) ? r : 0;
}

int ziz_snap_ring_capture(ZizSnapRing* ring, uint32_t tick, ZizSnapSerialise serialise, void* user) {
    if (!ring || !serialise) return 0;
    ZizSnapSlot& spare = ring->spare;
    uint64_t size = 0;
    // The serialiser gets the spare's own fields, so a buffer it reallocates is recorded even when
    // it then fails. No slot is chosen until it succeeds, which leaves the stored snapshots intact
    // on failure.
    const int r = serialise(user, tick, &spare.data, &spare.capacity, &size);
    if (r == 0 || !spare.data || size == 0 || size > spare.capacity) {
        spare.size = 0;
        if (!spare.data) spare.capacity = 0;
        return r == 0 ? r : 0;
    }
    bool was_free = false;
    const int i = choose_slot(ring, tick, &was_free);
    if (i < 0) {
        spare.size = 0;
        return 0;
    }
    ZizSnapSlot& s = ring->slots[i];
    // The old buffer must be noted before the slot is overwritten, as it becomes the next spare.
    // In a full ring that is the evicted snapshot's buffer.
    uint8_t* old = s.data;
    const uint64_t old_capacity = s.capacity;
    s = ZizSnapSlot{1, tick, spare.data, size, spare.capacity};
    spare = ZizSnapSlot{0, 0, old, 0, old ? old_capacity : 0};
    if (was_free) ring->count++;
    return 1;
}

int ziz_snap_ring_load(ZizSnapRing* ring, uint32_t tick, const ZizSnapHooks* hooks) {
    if (!ring || !hooks || !hooks->load) return 0;
    uint64_t size = 0;
    const uint8_t* data = ziz_snap_ring_peek(ring, tick, &size);
    if (!data || size == 0) return 0;
    return hooks->load(hooks->user, tick, data, size);
}

bool ziz_snap_ring_drop_tick(ZizSnapRing* ring, uint32_t tick) {
    if (!ring) return false;
    const int i = find_tick(ring, tick);
    if (i < 0) return false;
    recycle_slot(ring, ring->slots[i]);
    if (ring->count > 0) ring->count--;
    return true;
}

// The given tick itself stays: with ticks 10 to 14, dropping after 12 removes 13 and 14 and
// returns 2. Slots are not moved, so recycling during the scan skips none.
uint32_t ziz_snap_ring_drop_after(ZizSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->depth; i++) {
        if (!ring->slots[i].used || ring->slots[i].tick <= tick) continue;
        recycle_slot(ring, ring->slots[i]);
        if (ring->count > 0) ring->count--;
        dropped++;
    }
    return dropped;
}

// Returns 0 for an empty or null ring as well as for a stored tick 0; the count tells them apart.
uint32_t ziz_snap_ring_oldest_tick(const ZizSnapRing* ring) {
    bool any = false;
    uint32_t t = 0;
    for (uint32_t i = 0; ring && i < ring->depth; i++)
        if (ring->slots[i].used && (!any || ring->slots[i].tick < t)) t = ring->slots[i].tick, any = true;
    return t;
}

uint32_t ziz_snap_ring_newest_tick(const ZizSnapRing* ring) {
    uint32_t t = 0;
    for (uint32_t i = 0; ring && i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick > t) t = ring->slots[i].tick;
    return t;
}

uint64_t ziz_mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double counter = double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
    // The fraction is cut off, not rounded: 1 s and 999,999 ns gives 1000.
    return uint64_t(counter * 1000.0 / 1e9);
}
