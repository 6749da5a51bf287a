/*
 * Stores input frames under the low seven bits of their tick, so ticks 128 apart displace each
 * other and a read must match the full tick.
 */
#include <cstring>

#include "netplay/qnet/qnet_transport.h"

void qnet_ring_clear(QNetInputRing* ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

void qnet_ring_store(QNetInputRing* ring, const QNetInputFrame* frame) {
    if (!ring || !frame || !frame->valid) return;
    ring->slots[frame->tick & 0x7F] = *frame;
}

int qnet_ring_get(const QNetInputRing* ring, uint32_t tick, QNetInputFrame* out) {
    if (!ring) return 0;
    const QNetInputFrame& f = ring->slots[tick & 0x7F];
    if (!f.valid || f.tick != tick) return 0;
    if (out) *out = f;
    return 1;
}

// Returns 0 both for an empty ring and for one whose highest tick is 0.
uint32_t qnet_ring_highest_valid(const QNetInputRing* ring) {
    uint32_t best = 0;
    if (!ring) return 0;
    for (const QNetInputFrame& f : ring->slots)
        if (f.valid && f.tick > best) best = f.tick;
    return best;
}
