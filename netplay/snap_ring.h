// Snapshots of the machine keyed by simulation tick, for rollback, rewind and the capture ring. The
// ring owns every blob handed to it; captures serialise into a spare buffer that is swapped with the
// slot being filled, so steady-state capturing allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZizSnapSlot {
    uint32_t used;
    uint32_t tick;
    uint8_t* data;
    uint64_t size;
    uint64_t capacity;
};

struct ZizSnapRing {
    ZizSnapSlot* slots;
    uint32_t depth;
    uint32_t count;
    uint32_t cursor;
    ZizSnapSlot spare;
};

struct ZizSnapHooks {
    void* user;
    // Hands over a newly malloc'd blob.
    int (*save)(void* user, uint32_t tick, uint8_t** out_data, uint64_t* out_size);
    // Applies a blob without taking it.
    int (*load)(void* user, uint32_t tick, const uint8_t* data, uint64_t size);
};

// Writes a snapshot into *buffer (capacity *capacity bytes), which it may free and reallocate with
// malloc; reports the length through out_size. Non-zero on success.
typedef int (*ZizSnapSerialise)(void* user, uint32_t tick, uint8_t** buffer, uint64_t* capacity, uint64_t* out_size);

// Depth 0 gives 40, above 512 gives 512; null when out of memory.
ZizSnapRing* ziz_snap_ring_create(uint32_t depth);
void ziz_snap_ring_destroy(ZizSnapRing* ring);
void ziz_snap_ring_clear(ZizSnapRing* ring);
uint32_t ziz_snap_ring_depth(const ZizSnapRing* ring);
uint32_t ziz_snap_ring_count(const ZizSnapRing* ring);
bool ziz_snap_ring_has(const ZizSnapRing* ring, uint32_t tick);
// Takes data (malloc'd) whenever ring, data and size are given, also on failure.
bool ziz_snap_ring_store(ZizSnapRing* ring, uint32_t tick, uint8_t* data, uint64_t size);
const uint8_t* ziz_snap_ring_peek(const ZizSnapRing* ring, uint32_t tick, uint64_t* out_size);
int ziz_snap_ring_save(ZizSnapRing* ring, uint32_t tick, const ZizSnapHooks* hooks);
int ziz_snap_ring_capture(ZizSnapRing* ring, uint32_t tick, ZizSnapSerialise serialise, void* user);
int ziz_snap_ring_load(ZizSnapRing* ring, uint32_t tick, const ZizSnapHooks* hooks);
bool ziz_snap_ring_drop_tick(ZizSnapRing* ring, uint32_t tick);
uint32_t ziz_snap_ring_drop_after(ZizSnapRing* ring, uint32_t tick);
uint32_t ziz_snap_ring_oldest_tick(const ZizSnapRing* ring);
uint32_t ziz_snap_ring_newest_tick(const ZizSnapRing* ring);
// The rollback engine's millisecond clock (monotonic).
uint64_t ziz_mono_ms();
