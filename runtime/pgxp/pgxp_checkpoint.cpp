// Checkpoints around render passes (a copy-on-write journal of the memory shadow plus copies of the
// register tables), word capture and restore, the projective scope and the test hooks.
#include <cstdlib>
#include <cstring>

#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "runtime/pgxp/pgxp_internal.h"

namespace pgxp {

namespace {

// The value an entry had before its first change in the pass, with the pointer for undoing it and
// the number for its bit in the bitmap.
struct JournalEntry {
    PGXPValue* entry;
    uint64_t number;
    PGXPValue previous;
};

// One bit per shadow entry: main memory first, scratchpad entries from kMemEntries on. The
// rollback tells the two apart by that boundary.
constexpr uint32_t kJournalBits = kMemEntries + kScratchEntries;

struct Checkpoint {
    uint32_t depth = 0;
    uint8_t* bitmap = nullptr;
    JournalEntry* log = nullptr;
    uint64_t count = 0, capacity = 0;
    uint32_t lossy = 0;
    PGXPValue* ram_at_begin = nullptr;
    PGXPValue gpr[34], gte[32], gtc[32];
    PgxpScalar gpr_s[34], gte_s[32], gtc_s[32];
    uint32_t gen = 0, suppress = 0, deferred = 0;
};
Checkpoint s_ck;

bool bit(uint32_t n) { return s_ck.bitmap[n >> 3] & (1u << (n & 7)); }
void set_bit(uint32_t n) { s_ck.bitmap[n >> 3] |= uint8_t(1u << (n & 7)); }
void clear_bit(uint32_t n) { s_ck.bitmap[n >> 3] &= uint8_t(~(1u << (n & 7))); }

}  // namespace

uint32_t checkpoint_depth() { return s_ck.depth; }
uint64_t checkpoint_journal_count() { return s_ck.count; }
// Gives up exact undo for this pass; the rollback then invalidates everything after restoring what
// it can.
void checkpoint_mark_lossy() { s_ck.lossy = 1; }
uint32_t checkpoint_saved_generation() { return s_ck.gen; }
bool checkpoint_lossy() { return s_ck.lossy != 0; }

// Must be called before the entry is changed. True means the old value is recorded or need not be.
// False means the pass is now lossy, and a caller may still write because the rollback falls back
// to invalidation.
bool journal(PGXPValue* entry, uint32_t entry_number) {
    if (s_ck.depth == 0) return true;
    // Once the memory shadow has been replaced, pointers from the new table must not be mixed with
    // those already logged.
    if (s_ck.lossy || !s_ck.bitmap || tracker().ram != s_ck.ram_at_begin) {
        s_ck.lossy = 1;
        return false;
    }
    // Only the first change counts, as a later one would record a value made inside the pass.
    if (bit(entry_number)) return true;
    if (s_ck.count == s_ck.capacity) {
        const uint64_t grown = s_ck.capacity ? s_ck.capacity * 2 : 65536;
        auto* log = static_cast<JournalEntry*>(std::realloc(s_ck.log, grown * sizeof(JournalEntry)));
        // A failed realloc leaves the old log intact, so the entries in it can still be undone and
        // their bits cleared.
        if (!log) {
            s_ck.lossy = 1;
            return false;
        }
        s_ck.log = log;
        s_ck.capacity = grown;
    }
    set_bit(entry_number);
    s_ck.log[s_ck.count++] = {entry, entry_number, *entry};
    return true;
}

}  // namespace pgxp

using namespace pgxp;

// Only the outermost begin takes copies; nested ones just count, so each needs its own rollback.
void pgxp_checkpoint_begin() {
    if (s_ck.depth++ > 0) return;
    Tracker& t = tracker();
    // Allocated once and kept. It is all zero between passes because the rollback clears the bit
    // of each logged entry.
    if (!s_ck.bitmap) {
        s_ck.bitmap = static_cast<uint8_t*>(std::calloc(kJournalBits / 8, 1));
        if (!s_ck.bitmap) s_ck.lossy = 1;
    }
    s_ck.count = 0;
    s_ck.ram_at_begin = t.ram;
    std::memcpy(s_ck.gpr, t.gpr, sizeof t.gpr);
    std::memcpy(s_ck.gte, t.gte, sizeof t.gte);
    std::memcpy(s_ck.gtc, t.gtc, sizeof t.gtc);
    std::memcpy(s_ck.gpr_s, t.gpr_s, sizeof t.gpr_s);
    std::memcpy(s_ck.gte_s, t.gte_s, sizeof t.gte_s);
    std::memcpy(s_ck.gtc_s, t.gtc_s, sizeof t.gtc_s);
    s_ck.gen = t.gen;
    s_ck.suppress = t.suppress;
    s_ck.deferred = t.deferred_invalidate;
}

// Inner calls only lower the depth, so changes made in a nested pass stay until the outermost
// rollback.
void pgxp_checkpoint_rollback() {
    if (s_ck.depth == 0) return;
    if (--s_ck.depth > 0) return;
    Tracker& t = tracker();
    // A wrap inside the pass replaced the memory shadow: its journal points into the old table, and
    // the invalidation below stales everything anyway.
    const bool same_table = t.ram == s_ck.ram_at_begin;
    for (uint64_t i = s_ck.count; i-- > 0;) {
        const JournalEntry& j = s_ck.log[i];
        // Scratchpad entries are restored even after a table swap, since only the main memory
        // shadow was replaced.
        if (same_table || j.number >= kMemEntries) *j.entry = j.previous;
        // Done also for entries that were not restored; a bit left set would keep the next pass
        // from recording that entry.
        clear_bit(static_cast<uint32_t>(j.number));
    }
    s_ck.count = 0;
    std::memcpy(t.gpr, s_ck.gpr, sizeof t.gpr);
    std::memcpy(t.gte, s_ck.gte, sizeof t.gte);
    std::memcpy(t.gtc, s_ck.gtc, sizeof t.gtc);
    std::memcpy(t.gpr_s, s_ck.gpr_s, sizeof t.gpr_s);
    std::memcpy(t.gte_s, s_ck.gte_s, sizeof t.gte_s);
    std::memcpy(t.gtc_s, s_ck.gtc_s, sizeof t.gtc_s);
    t.deferred_invalidate = s_ck.deferred;
    t.gen = s_ck.gen;
    t.suppress = s_ck.suppress;
    update_active();
    // Comes last, so the saved registers and generation copied back above cannot overwrite the
    // effect of the invalidation.
    if (s_ck.lossy || t.ram != s_ck.ram_at_begin) {
        s_ck.lossy = 0;
        invalidate_everything();
    }
}

namespace {

bool aligned_kseg(uint32_t address) { return (address & 3) == 0 && address <= 0xBFFFFFFFu; }
// Accepts the low 8 MB of a segment; the top three address bits are not looked at.
bool ram_address(uint32_t address) { return (address & 0x1F800000u) == 0; }
// Matches the 1 KB scratchpad through any segment, as the mask drops the top three bits and the
// offset.
bool scratch_address(uint32_t address) { return (address & 0x1FFFFC00u) == 0x1F800000u; }

// Canonical physical address of an address capture and restore accept, or false.
bool canonical(uint32_t address, uint32_t* out) {
    if (!aligned_kseg(address)) return false;
    // Drops the segment bits: 0x80010000 and 0xA0010000 both become 0x00010000. For RAM, the mask
    // then folds the mirrors together as well.
    const uint32_t p = address & 0x1FFFFFFFu;
    if (ram_address(address)) {
        *out = p & g_psx_ram_mask;
        return true;
    }
    if (scratch_address(address) || psx_mod_gpu_dma_memory_contains(address, 4)) {
        *out = p;
        return true;
    }
    return false;
}

// Returns 1 when the shadow now matches the record and 0 when it is refused. It works only inside
// a checkpoint that is not lossy, and relocated lifts just the demand that the record came from
// the same address.
int restore(uint32_t address, uint32_t word, const PgxpWordCapture* rec, bool relocated) {
    Tracker& t = tracker();
    if (s_ck.depth == 0 || s_ck.lossy || !rec) return 0;
    uint32_t target = 0, record_canonical = 0;
    if (!canonical(address, &target)) return 0;
    if (!canonical(rec->address, &record_canonical) || record_canonical != rec->address) return 0;
    if (!relocated && record_canonical != target) return 0;
    // The record must describe the very word being restored and stem from the generation saved
    // when the checkpoint began.
    if (word != rec->word || rec->valid > 1 || rec->generation != s_ck.gen) return 0;
    if (rec->valid && !t.enabled) return 0;
    uint32_t number = 0;
    PGXPValue* e = locate(address, &number);
    // With no shadow entry, a record without a precise value is already satisfied.
    if (!e) return rec->valid ? 0 : 1;
    // Unlike the CPU tracking, a failed journal stops the write here.
    if (!journal(e, number)) return 0;
    if (!rec->valid) {
        *e = PGXPValue{};
        return 1;
    }
    e->x16 = rec->x16;
    e->y16 = rec->y16;
    e->z = rec->z;
    e->flags = rec->flags;
    std::memcpy(e->proj, rec->proj, sizeof e->proj);
    e->value = word;
    // Stamped with the present generation, so the entry counts as current even if that has moved
    // on since the capture.
    e->gen = t.gen;
    return 1;
}

}  // namespace

// Returns 1 for any acceptable address; valid tells whether precise data was found. Coordinates
// are copied only when the entry is current and still holds this very word.
int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PgxpWordCapture* out) {
    const Tracker& t = tracker();
    if (!out) return 0;
    uint32_t canon = 0;
    if (!canonical(address, &canon)) return 0;
    const PGXPValue* e = t.enabled ? locate(address) : nullptr;
    *out = PgxpWordCapture{};
    out->address = canon;
    out->word = word;
    out->generation = t.gen;
    if (e && current(*e) && e->value == word) {
        out->valid = 1;
        out->x16 = e->x16;
        out->y16 = e->y16;
        out->z = e->z;
        out->flags = e->flags;
        std::memcpy(out->proj, e->proj, sizeof out->proj);
    }
    return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* rec) {
    return restore(address, word, rec, false);
}

int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* rec) {
    return restore(address, word, rec, true);
}

// Turns tracking and CPU mode on and keeps the earlier settings in s, which must start with active
// at 0. If the memory shadow cannot be set up it returns 0 with active still clear, so the
// matching end does nothing.
int pgxp_projective_scope_begin(PgxpProjectiveScope* s) {
    Tracker& t = tracker();
    if (!s || s->active) return 0;
    s->previously_enabled = t.enabled;
    s->previous_cpu_mode = t.cpu_mode;
    if (!t.enabled) {
        ensure_store_ring();
        if (!ensure_memory_shadow()) return 0;
        t.enabled = 1;
        invalidate_everything();
        update_active();
    }
    t.cpu_mode = 1;
    s->active = 1;
    return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope* s) {
    Tracker& t = tracker();
    if (!s || !s->active) return;
    t.cpu_mode = s->previous_cpu_mode;
    // Switches off only what this scope switched on; tracking that was already enabled keeps its
    // entries.
    if (!s->previously_enabled && t.enabled) {
        t.enabled = 0;
        invalidate_everything();
        update_active();
    }
    s->active = 0;
}

// Index 0 to 3 selects GTE data registers 12 to 15, the screen coordinates. A z of 0 leaves out
// the depth flag, and current_gen 0 makes the value stale.
void pgxp_test_seed_gte_sxy(unsigned i, uint32_t word, int32_t x16, int32_t y16, uint16_t z, int current_gen) {
    if (i > 3) return;
    Tracker& t = tracker();
    PGXPValue& v = t.gte[12 + i];
    v = PGXPValue{};
    v.value = word;
    v.x16 = x16;
    v.y16 = y16;
    v.z = z;
    v.flags = z ? (PGXP_X | PGXP_Y | PGXP_Z) : (PGXP_X | PGXP_Y);
    v.gen = current_gen ? t.gen : 0;
}

// Each output pointer may be null. With an index above 3 the outputs are left untouched.
void pgxp_test_get_gte_sxy(unsigned i, uint32_t* word, int32_t* x16, int32_t* y16, uint16_t* z, int* live) {
    if (i > 3) return;
    const PGXPValue& v = tracker().gte[12 + i];
    if (word) *word = v.value;
    if (x16) *x16 = v.x16;
    if (y16) *y16 = v.y16;
    if (z) *z = v.z;
    if (live) *live = current(v) && (v.flags & (PGXP_X | PGXP_Y)) ? 1 : 0;
}

uint32_t pgxp_test_generation() { return tracker().gen; }
void pgxp_test_set_generation(uint32_t g) { tracker().gen = g; }
uint32_t pgxp_test_suppress_depth() { return tracker().suppress; }
uint32_t pgxp_test_active() { return g_pgxp_active; }
