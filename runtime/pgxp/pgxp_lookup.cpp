// The GPU's questions: the precise position and depth of a vertex word at a guest address.
// Lookups never change a shadow entry.
#include <cstring>

#include "psx/gpu.h"
#include "runtime/pgxp/pgxp_internal.h"

using namespace pgxp;

namespace {

// Matches a guest address against the memory shadow and, for vertices, falls back on a replaceable
// cache keyed by the word alone. The counting vertex lookup and the silent probe share one
// decision routine: it picks a candidate, moves it to the drawn position, then tests it against
// the integer vertex. The word queries skip the cache and those tests and want a current entry
// whose stored value equals the word. Settings and generation come from the shared tracker; only
// its counters and miss ring are written.
int nothing_found(unsigned, int*, int*, uint16_t*) { return 0; }

struct Candidate {
    int result = 0;  // 2 shadow, 1 cache
    int32_t x16 = 0, y16 = 0;
    uint16_t z = 0;
    uint16_t flags = 0;
};

enum class Refusal { none, trunc, tolerance };

// A rewritten field's bits above bit 10 are not drawn by the GPU: move the candidate with them.
void rebase(int32_t* coord, int decoded, uint32_t half) {
    const int sign11 = gpu_sign11(half);
    const int sign16 = static_cast<int16_t>(half);
    const uint32_t upper = (half >> 11) & 0x1F;
    const bool copies_sign = upper == ((half & 0x8000) ? 0x1Fu : 0u);
    // With half 0x0805 the GPU draws 5 while the 16-bit reading is 2053, so a candidate near 2053
    // moves down 2048 pixels. Half 0x0400 is left alone: its upper bits copy the sign, so 1024
    // merely overflowed the 11-bit range and normally fails the agreement test against -1024.
    if (decoded == sign11 && decoded != sign16 && !copies_sign)
        *coord = static_cast<int32_t>(static_cast<uint32_t>(*coord) +
                                      static_cast<uint32_t>((sign11 - sign16) * 65536));
}

// Steps 2 to 6 of a lookup: the candidate and the test that refused it.
Refusal decide(uint32_t address, uint32_t word, int x, int y, bool counting, Candidate* c) {
    Tracker& t = tracker();
    bool have = false;
    if (t.enabled && address != 0xFFFFFFFFu) {
        const PGXPValue* e = locate(address);
        if (e && current(*e) && (e->flags & (PGXP_X | PGXP_Y))) {
            // Both axes and the exact word are required; a current entry with one axis, or with
            // another word, counts as a mismatch and leaves the cache to answer.
            if (e->value == word && (e->flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y)) {
                c->result = 2;
                c->x16 = e->x16;
                c->y16 = e->y16;
                c->z = (e->flags & PGXP_Z) ? e->z : 0;
                c->flags = e->flags;
                have = true;
            } else if (counting) {
                ++t.stats.value_mismatch;
            }
        }
    }
    // Tried even with the tracker disabled or no address given, since the cache needs just the
    // word.
    if (!have && t.position_fallback) {
        int fx = 0, fy = 0;
        uint16_t fz = 0;
        const auto find = counting ? g_pgxp_position_cache.lookup : g_pgxp_position_cache.probe;
        if (find(word, &fx, &fy, &fz)) {
            c->result = 1;
            c->x16 = fx;
            c->y16 = fy;
            // The projection's depth travels with the position: a word sent straight to GP0 has no
            // shadow, yet its triangle can still be depth-tested.
            c->z = fz;
            c->flags = 0;
            have = true;
        }
    }
    if (!have) {
        // Refusal::none also covers finding nothing, so callers must look at result as well.
        c->result = 0;
        return Refusal::none;
    }
    rebase(&c->x16, x, word & 0xFFFF);
    rebase(&c->y16, y, word >> 16);
    const bool wide_x = c->flags & PGXP_X_WIDE, wide_y = c->flags & PGXP_Y_WIDE;
    // Preserved unclamped projections may lie far from the clamped integer, so they skip
    // agreement, though not the tolerance test below.
    if (!(t.preserve_projection && (c->flags & PGXP_UNCLAMPED)) &&
        (!agrees(c->x16, x, wide_x, static_cast<int>(word & 0xFFFF)) ||
         !agrees(c->y16, y, wide_y, static_cast<int>(word >> 16))))
        return Refusal::trunc;
    if (!within_tolerance(c->x16, x, wide_x) || !within_tolerance(c->y16, y, wide_y)) return Refusal::tolerance;
    return Refusal::none;
}

void miss(uint32_t address, uint32_t word, const PGXPValue* e, uint8_t reason) {
    Tracker& t = tracker();
    // The mask works because the ring size is a power of two; the oldest record is overwritten.
    PgxpWordMissRecord& r = t.miss_ring[t.miss_seq & (kMissRingSize - 1)];
    r = PgxpWordMissRecord{};
    r.seq = t.miss_seq++;
    r.addr = address;
    r.packet = word;
    if (e) {
        r.shadow = e->value;
        r.flags = static_cast<uint8_t>(e->flags);
        r.live = current(*e) ? 1 : 0;
    }
    r.reason = reason;
}

}  // namespace

// Both pointers start non-null because decide calls them unchecked; a replacement must fill both.
PgxpPositionCache g_pgxp_position_cache = {nothing_found, nothing_found};

// Returns 2 for the shadow, 1 for the cache, 0 for native. The outputs are written in each case: a
// native x of 100 gives 6553600 in 16.16.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* x16, int32_t* y16, uint16_t* z) {
    PgxpStats& s = tracker().stats;
    ++s.lookups;
    Candidate c;
    const Refusal refusal = decide(address, word, x, y, true, &c);
    int32_t ox = x * 65536, oy = y * 65536;
    uint16_t oz = 0;
    int result = 0;
    if (c.result == 0 || refusal == Refusal::trunc) {
        if (refusal == Refusal::trunc) ++s.trunc_reject;
        ++s.native;
    } else if (refusal == Refusal::tolerance) {
        ++s.tolerance_reject;
        ++s.native;
        // A position outside tolerance still hands out its depth, although the result stays 0.
        if (c.z != 0) {
            ++s.depth_only;
            oz = c.z;
        }
    } else {
        if (c.result == 2)
            ++s.dataflow_hit;
        else
            ++s.fallback_hit;
        if (c.z != 0) ++s.w_valid;
        ox = c.x16;
        oy = c.y16;
        oz = c.z;
        result = c.result;
    }
    if (x16) *x16 = ox;
    if (y16) *y16 = oy;
    if (z) *z = oz;
    return result;
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y) {
    Candidate c;
    return decide(address, word, x, y, false, &c) == Refusal::none ? c.result : 0;
}

// Returns 1 only when a nonzero depth exists. Without one the position is still written, while the
// earlier refusals leave the outputs untouched.
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z) {
    Tracker& t = tracker();
    if (!t.enabled) return 0;
    PgxpStats& s = t.stats;
    ++s.word_lookups;
    const PGXPValue* e = locate(address);
    if (!e || !current(*e)) {
        ++s.word_untracked;
        miss(address, word, e, 1);
        return 0;
    }
    if (e->value != word) {
        ++s.word_mismatch;
        miss(address, word, e, 2);
        return 0;
    }
    if ((e->flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) {
        ++s.word_partial;
        miss(address, word, e, 3);
        return 0;
    }
    const uint16_t depth = (e->flags & PGXP_Z) ? e->z : 0;
    if (x16) *x16 = e->x16;
    if (y16) *y16 = e->y16;
    if (z) *z = depth;
    if (depth != 0) {
        ++s.word_hit;
        return 1;
    }
    ++s.word_no_z;
    miss(address, word, e, 4);
    return 0;
}

// Tests g_pgxp_active, so it yields 0 during suppression, when the other queries still answer.
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word) {
    if (!g_pgxp_active || !tracker().preserve_projection) return 0.0f;
    const PGXPValue* e = locate(address);
    constexpr uint16_t kNeed = PGXP_Z | PGXP_UNCLAMPED;
    if (!e || !current(*e) || e->value != word || (e->flags & kNeed) != kNeed) return 0.0f;
    return e->proj[2];
}

// A null rec merely asks whether a projection exists.
int pgxp_load_projection(uint32_t address, uint32_t word, float rec[4]) {
    const Tracker& t = tracker();
    if (!t.enabled || !t.projection_tracking) return 0;
    const PGXPValue* e = locate(address);
    constexpr uint16_t kNeed = PGXP_X | PGXP_Y | PGXP_PROJ;
    if (!e || !current(*e) || e->value != word || (e->flags & kNeed) != kNeed) return 0;
    if (rec) std::memcpy(rec, e->proj, sizeof e->proj);
    return 1;
}
