// The precision timeline (generation, speculative runs, checkpoints around render passes) and the
// geometry-correction cache that remembers where each projected screen position came from.
#include <cstdlib>
#include <cstring>

#include "psx/gte.h"
#include "psx/pgxp.h"
#include "runtime/gte/gte_internal.h"

using Kestrivel::GTE::gte_host;

namespace {

// Maps each integer screen position back to the finer position that produced it, and decides how
// long such knowledge stays valid. A generation number stamps the entries, so advancing it drops
// the whole table without touching memory. Projections add notes and PGXP reads them through the
// lookup hooks. Speculative runs switch both off and postpone invalidation until the outermost run
// ends. A checkpoint journals the entries it overwrites so that rollback can put them back. The
// table has 2048 by 2048 entries of 16 bytes, 64 MiB in all.
constexpr uint32_t kCacheEntries = 0x400000;
constexpr uint32_t kCacheBitBytes = kCacheEntries / 8;

// Valid only while generation equals the host's current one. A position noted with two different
// origins becomes ambiguous and answers nothing until a later generation overwrites it.
struct CacheEntry {
    int32_t x, y;
    uint32_t generation;
    uint16_t ambiguous;
    uint16_t z;  // the projection's screen depth; 0 when unknown or not the same for every note
};
static_assert(sizeof(CacheEntry) == 16);

// The content of an entry before its first change within a checkpoint.
struct CacheJournal {
    CacheEntry* entry;
    CacheEntry previous;
};

// The ck_ fields belong to the outermost open checkpoint. ck_bits has one bit per cache entry, set
// once that entry is journaled, and ck_lossy records that some change could not be journaled.
struct Precision {
    uint32_t speculative_depth = 0;
    uint32_t speculative_owed = 0;

    CacheEntry* cache = nullptr;
    uint32_t enabled = 0;
    uint32_t lookups = 0, hits = 0, miss_unrecorded = 0, miss_ambiguous = 0;

    uint32_t ck_depth = 0;
    CacheEntry* ck_cache = nullptr;
    uint8_t* ck_bits = nullptr;
    CacheJournal* ck_log = nullptr;
    uint64_t ck_n = 0, ck_cap = 0;
    uint32_t ck_lossy = 0;
    uint32_t ck_generation = 0, ck_spec_depth = 0, ck_spec_owed = 0;
};
Precision s_prec;

void rederive_alone() { pgxp_set_enabled(s_prec.enabled ? 1 : 0); }

// Row-major index over -1024 to 1023 on both axes: (-1024,-1024) gives 0, (0,0) gives 2098176 and
// (1023,1023) gives 4194303. Callers must keep lo and hi inside that range, as the index is not
// checked again.
int cache_index(unsigned sxy, int lo, int hi, uint32_t* index) {
    const int sx = static_cast<int16_t>(sxy & 0xFFFF), sy = static_cast<int16_t>(sxy >> 16);
    if (sx < lo || sx > hi || sy < lo || sy > hi) return 0;
    *index = static_cast<uint32_t>((sy + 1024) * 2048 + (sx + 1024));
    return 1;
}

int lookup(unsigned sxy, int* x, int* y, uint16_t* z, bool counting) {
    Precision& p = s_prec;
    uint32_t index = 0;
    // These early exits are not counted as lookups, so hits and the two kinds of miss add up to
    // lookups.
    if (p.speculative_depth > 0 || !p.enabled || !p.cache || !cache_index(sxy, -1024, 1023, &index)) return 0;
    if (counting) ++p.lookups;
    const CacheEntry& e = p.cache[index];
    if (e.generation != gte_host().geom_generation) {
        if (counting) ++p.miss_unrecorded;
        return 0;
    }
    if (e.ambiguous) {
        if (counting) ++p.miss_ambiguous;
        return 0;
    }
    if (counting) ++p.hits;
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (z) *z = e.z;
    return 1;
}

int counted_lookup(unsigned sxy, int* x, int* y, uint16_t* z) { return gte_geometry_correction_lookup(sxy, x, y, z); }
int probe_lookup(unsigned sxy, int* x, int* y, uint16_t* z) {
    return gte_geometry_correction_lookup_probe(sxy, x, y, z);
}

}  // namespace

PsxGteGpuHooks g_gte_gpu = {rederive_alone};

namespace Kestrivel::GTE {

void advance_precision_generation() {
    GteHostState& host = gte_host();
    // Zero is what cleared entries carry, so it must not become current. When 0xFFFFFFFF wraps,
    // the table is wiped, since old stamps would otherwise match again, and counting restarts at
    // 1.
    if (++host.geom_generation == 0) {
        if (s_prec.cache) std::memset(s_prec.cache, 0, size_t{kCacheEntries} * sizeof(CacheEntry));
        host.geom_generation = 1;
    }
    host.nclip_last.precise_valid = false;
    host.nclip_previous.precise_valid = false;
    host.nclip_last.zero_safe = false;
}

bool speculative_open() { return s_prec.speculative_depth > 0; }

void geometry_cache_test_reallocate() {
    Precision& p = s_prec;
    auto* fresh = static_cast<CacheEntry*>(std::calloc(kCacheEntries, sizeof(CacheEntry)));
    if (!fresh) return;
    // An open checkpoint's journal points into the old table; its rollback sees the new address and
    // invalidates instead of replaying.
    std::free(p.cache);
    p.cache = fresh;
}

bool geometry_correction_live() {
    const Precision& p = s_prec;
    return p.speculative_depth == 0 && p.enabled && p.cache && pgxp_position_fallback();
}

void geometry_correction_note(uint32_t sxy, int64_t x, int64_t y, uint16_t z) {
    Precision& p = s_prec;
    uint32_t index = 0;
    // Narrower than the lookup range: positions on the clamp bounds may stand for many off-screen
    // points, so they are never noted.
    if (!geometry_correction_live() || !cache_index(sxy, -1023, 1022, &index)) return;
    CacheEntry& e = p.cache[index];
    // Journaling must come before the entry changes. Only the first change per entry is saved,
    // because that one holds the state from before the checkpoint.
    if (p.ck_depth > 0) {
        if (p.cache != p.ck_cache || !p.ck_bits) {
            p.ck_lossy = 1;
        } else if (!(p.ck_bits[index >> 3] & (1u << (index & 7)))) {
            bool room = p.ck_n < p.ck_cap;
            if (!room) {
                // The journal starts at 16384 records and doubles. If growth fails, the old
                // journal stays usable and the note still goes ahead, leaving rollback to
                // invalidate everything.
                const uint64_t grown = p.ck_cap ? p.ck_cap * 2 : 0x4000;
                auto* log = static_cast<CacheJournal*>(std::realloc(p.ck_log, grown * sizeof(CacheJournal)));
                if (log) {
                    p.ck_log = log;
                    p.ck_cap = grown;
                    room = true;
                } else {
                    p.ck_lossy = 1;
                }
            }
            if (room) {
                p.ck_bits[index >> 3] |= uint8_t(1u << (index & 7));
                p.ck_log[p.ck_n++] = {&e, e};
            }
        }
    }
    const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
    const uint32_t generation = gte_host().geom_generation;
    // The first note of a generation overwrites the entry. Later ones only confirm or weaken it:
    // another position sets ambiguous, and the same position with another depth sets z to 0, where
    // it stays for that generation.
    if (e.generation != generation) {
        e = {xi, yi, generation, 0, z};
    } else if (e.x != xi || e.y != yi) {
        e.ambiguous = 1;
    } else if (e.z != z) {
        e.z = 0;
    }
}

}  // namespace Kestrivel::GTE

using namespace Kestrivel::GTE;

uint32_t gte_precision_generation() { return gte_host().geom_generation; }

void gte_precision_timeline_invalidate() {
    pgxp_invalidate_all();
    // Inside a speculative run the advance is only owed, so several invalidations cost one
    // generation.
    if (s_prec.speculative_depth > 0) {
        s_prec.speculative_owed = 1;
        return;
    }
    advance_precision_generation();
}

int gte_precision_speculative_begin() {
    // Only the outermost begin clears the debt; a nested one must keep what the outer run owes.
    if (s_prec.speculative_depth++ == 0) s_prec.speculative_owed = 0;
    return pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
    Precision& p = s_prec;
    // An unmatched end is ignored, before PGXP's own suppression count is touched.
    if (p.speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--p.speculative_depth == 0 && p.speculative_owed) {
        p.speculative_owed = 0;
        advance_precision_generation();
    }
}

void gte_precision_checkpoint_begin() {
    Precision& p = s_prec;
    pgxp_checkpoint_begin();
    if (p.ck_depth++ > 0) return;
    // Allocated once and kept. Rollback clears just the bits it set, which avoids wiping 512 KiB
    // for each pass. If allocation fails, notes mark the checkpoint as lossy.
    if (p.cache && !p.ck_bits) p.ck_bits = static_cast<uint8_t*>(std::calloc(kCacheBitBytes, 1));
    p.ck_cache = p.cache;
    p.ck_n = 0;
    p.ck_generation = gte_host().geom_generation;
    p.ck_spec_depth = p.speculative_depth;
    p.ck_spec_owed = p.speculative_owed;
}

void gte_precision_checkpoint_rollback() {
    Precision& p = s_prec;
    if (p.ck_depth == 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    if (--p.ck_depth == 0) {
        const bool same_cache = p.cache == p.ck_cache;
        for (uint64_t i = p.ck_n; i-- > 0;) {
            CacheJournal& j = p.ck_log[i];
            // Replays only into the table the journal was recorded against; the bits are cleared
            // either way, since ck_bits outlives the pass.
            if (same_cache) *j.entry = j.previous;
            const auto index = static_cast<uint32_t>(j.entry - p.ck_cache);
            p.ck_bits[index >> 3] &= uint8_t(~(1u << (index & 7)));
        }
        p.ck_n = 0;
        p.speculative_depth = p.ck_spec_depth;
        p.speculative_owed = p.ck_spec_owed;
        GteHostState& host = gte_host();
        // Without a complete journal the old entries can't be restored, so a new generation makes
        // them all stale.
        if (p.ck_lossy || p.cache != p.ck_cache) {
            p.ck_lossy = 0;
            advance_precision_generation();
        } else if (host.geom_generation < p.ck_generation) {
            // Wrapped during the pass: the saved number would make cleared entries look current.
            host.geom_generation += 1;
            host.nclip_last.precise_valid = false;
            host.nclip_previous.precise_valid = false;
            host.nclip_last.zero_safe = false;
        } else {
            // Makes entries from before the pass current again. If the pass went from generation 7
            // to 9 and overwrote an entry, the journal has restored its stamp of 7, and 7 is now
            // current once more.
            host.geom_generation = p.ck_generation;
        }
    }
    pgxp_checkpoint_rollback();
}

void gte_geometry_correction_set(int on) {
    Precision& p = s_prec;
    if (on) {
        p.enabled = 1;
        if (!p.cache) p.cache = static_cast<CacheEntry*>(std::calloc(kCacheEntries, sizeof(CacheEntry)));
        // Without a table the feature stays off. Switching it off later keeps the table for reuse.
        if (!p.cache) p.enabled = 0;
        g_pgxp_position_cache = {counted_lookup, probe_lookup};
    } else {
        p.enabled = 0;
    }
    p.lookups = p.hits = p.miss_unrecorded = p.miss_ambiguous = 0;
    advance_precision_generation();
    // Must follow the change to enabled, which rederive_alone reads.
    g_gte_gpu.gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled() { return static_cast<int>(s_prec.enabled); }
unsigned gte_geometry_correction_hits() { return s_prec.hits; }

void gte_geometry_correction_stats(unsigned* lookups, unsigned* hits, unsigned* unrecorded, unsigned* ambiguous) {
    if (lookups) *lookups = s_prec.lookups;
    if (hits) *hits = s_prec.hits;
    if (unrecorded) *unrecorded = s_prec.miss_unrecorded;
    if (ambiguous) *ambiguous = s_prec.miss_ambiguous;
}

int gte_geometry_correction_lookup(unsigned sxy, int* x, int* y, uint16_t* z) { return lookup(sxy, x, y, z, true); }
int gte_geometry_correction_lookup_probe(unsigned sxy, int* x, int* y, uint16_t* z) {
    return lookup(sxy, x, y, z, false);
}
