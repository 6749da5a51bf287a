// The tracker's state and the rules its modules share (mapping, generations, owning-word update,
// agreement and tolerance, the checkpoint journal).
#pragma once

#include <cstdint>

#include "psx/pgxp.h"

namespace pgxp {

constexpr uint32_t kMemEntries = 0x440000;
constexpr uint32_t kScratchEntries = 256;
constexpr uint32_t kStoreRingSize = 0x40000;
constexpr uint32_t kTriRingSize = 0x10000;
constexpr uint32_t kMissRingSize = 0x2000;
constexpr int kHi = 32;
constexpr int kLo = 33;

struct Tracker {
    PGXPValue* ram = nullptr;  // kMemEntries, calloc'd on first use, never freed
    PGXPValue scratch[kScratchEntries];
    PGXPValue gpr[34];
    PGXPValue gte[32];
    PGXPValue gtc[32];
    PgxpScalar gpr_s[34];
    PgxpScalar gte_s[32];
    PgxpScalar gtc_s[32];

    uint32_t enabled = 0;
    uint32_t gen = 1;
    uint32_t suppress = 0;
    uint32_t deferred_invalidate = 0;
    uint32_t cpu_mode = 0;
    uint32_t projection_tracking = 0;
    float tolerance = 0.5f;
    uint32_t position_fallback = 1;
    uint32_t preserve_projection = 0;
    uint32_t culling = 0;
    uint32_t mod_request = 0, mod_request_cpu = 0, mod_request_cull = 0;

    PgxpStats stats{};
    PgxpStoreRecord* store_ring = nullptr;
    uint64_t store_seq = 0;
    PgxpTriRecord tri_ring[kTriRingSize];
    uint64_t tri_seq = 0;
    PgxpWordMissRecord miss_ring[kMissRingSize];
    uint64_t miss_seq = 0;
    const uint32_t* pc_source = nullptr;
    const uint64_t* frame_source = nullptr;
};
Tracker& tracker();

inline bool current(const PGXPValue& v) { return v.gen == tracker().gen; }
inline bool scalar_current(const PgxpScalar& s) { return s.gen == tracker().gen; }

// The memory shadow entry of a guest address, or null when untracked (with the journal number).
PGXPValue* locate(uint32_t address, uint32_t* entry_number = nullptr);
// Allocations (false when the memory shadow cannot be had).
bool ensure_memory_shadow();
void ensure_store_ring();

// New generation (every entry stale); clears all tables when it wraps. Deferred while suppressed.
void invalidate_everything();
void advance_generation();
void update_active();

// Owning-word update of a current entry given a new word.
void own_word(PGXPValue& v, uint32_t w);
inline void make_plain(PGXPValue& v, uint32_t w) {
    v = PGXPValue{};
    v.value = w;
    v.gen = tracker().gen;
}

// Agreement of a precise coordinate with an integer (raw_field: the integer's 16-bit source field
// for the extended-band eligibility, or -1 when it came without one).
bool agrees(int32_t p, int i, bool wide, int raw_field);
bool extended_eligible(int i, int raw_field);
// Tolerance test of one axis; true when it passes.
bool within_tolerance(int32_t p, int i, bool wide);

// Journal step before a memory entry changes inside a checkpoint; false when it turned lossy.
bool journal(PGXPValue* entry, uint32_t entry_number);
uint32_t checkpoint_depth();
// Records in the open checkpoint's journal.
uint64_t checkpoint_journal_count();
void checkpoint_mark_lossy();
uint32_t checkpoint_saved_generation();
bool checkpoint_lossy();

// Store ring record.
void log_store(uint32_t address, uint32_t value, uint8_t op, uint8_t reg, const PGXPValue& src_before,
               const PGXPValue* written);

}  // namespace pgxp
