// The shadow tables, the address mapping, generations, the enable and suppression state, the
// settings, the counters and the debug rings.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "psx/memory.h"
#include "runtime/pgxp/pgxp_internal.h"

// Holds the one tracker that the lookups read and decides which of its entries count. An entry is
// valid while its generation stamp equals the tracker's, so discarding everything is one increment
// instead of a sweep. Suppression nests, and an invalidation requested inside it waits for the
// outermost end. This flag is derived from the enable state, the memory table and the suppression
// depth, so a change to one of them has to be followed by update_active.
uint32_t g_pgxp_active = 0;

// The length is fixed: an extra name fails to compile, and a removed one leaves a null pointer at
// the end.
const char* const kPgxpStatNames[27] = {
    "lookups",          "dataflow_hit",  "fallback_hit",   "native",         "value_mismatch", "trunc_reject",
    "tolerance_reject", "depth_only",    "w_valid",        "produced",       "swc2_stores",    "ppp_produced",
    "ppp_window_fallback", "tri_precise", "tri_mixed",     "tri_native",     "rect_bypass",    "rect_partial",
    "nclip_precise",    "nclip_disagree", "nclip_corrected", "word_lookups", "word_hit",       "word_untracked",
    "word_mismatch",    "word_partial",  "word_no_z"};

namespace pgxp {

namespace {
Tracker s_tracker;
}  // namespace

Tracker& tracker() { return s_tracker; }

// Drops the segment bits, so cached and uncached views of a word share one entry, and drops the
// byte offset. RAM takes indices from 0, the 0x00800000 range from 0x200000 and the 0x1F000000
// range from 0x400000, which together fill kMemEntries. For example, 0x1F000010 maps to index
// 0x400004.
PGXPValue* locate(uint32_t address, uint32_t* entry_number) {
    Tracker& t = s_tracker;
    const uint32_t p = address & 0x1FFFFFFFu;
    uint32_t index;
    if ((address & 0x1F800000u) == 0) {
        index = (p & g_psx_ram_mask) >> 2;
    } else if (p >= 0x00800000u && p <= 0x00FFFFFFu) {
        index = 0x200000u + ((p - 0x00800000u) >> 2);
    } else if (p >= 0x1F000000u && p <= 0x1F0FFFFFu) {
        index = 0x400000u + ((p - 0x1F000000u) >> 2);
    } else if ((address & 0x1FFFFC00u) == 0x1F800000u) {
        // Scratchpad entries live in the tracker itself and resolve without the memory table.
        // Their numbers follow the table's, so 0x1F800010 gives 0x440004 and cannot collide with a
        // table index.
        const uint32_t s = (address >> 2) & 0xFF;
        if (entry_number) *entry_number = kMemEntries + s;
        return &t.scratch[s];
    } else {
        return nullptr;
    }
    if (!t.ram) return nullptr;
    if (entry_number) *entry_number = index;
    return &t.ram[index];
}

// A failed allocation leaves the pointer null, so a later call tries again.
bool ensure_memory_shadow() {
    Tracker& t = s_tracker;
    // Lazily zeroed pages: most of the table is never touched.
    if (!t.ram) t.ram = static_cast<PGXPValue*>(std::calloc(kMemEntries, sizeof(PGXPValue)));
    return t.ram != nullptr;
}

void ensure_store_ring() {
    Tracker& t = s_tracker;
    if (!t.store_ring) t.store_ring = static_cast<PgxpStoreRecord*>(std::calloc(kStoreRingSize, sizeof(PgxpStoreRecord)));
}

void update_active() {
    const Tracker& t = s_tracker;
    g_pgxp_active = t.enabled && t.ram && t.suppress == 0 ? 1 : 0;
}

void advance_generation() {
    Tracker& t = s_tracker;
    // Generation 0 is kept for zeroed entries, which therefore do not look current. Stepping from
    // 0xFFFFFFFF to 0 is the wrap.
    if (++t.gen != 0) return;
    // Wrapped: stamps from the previous cycle could look current again, so everything is cleared.
    // A fresh zeroed allocation costs nothing until touched, unlike clearing 150 MiB in place.
    if (t.ram) {
        std::free(t.ram);
        t.ram = static_cast<PGXPValue*>(std::calloc(kMemEntries, sizeof(PGXPValue)));
    }
    std::memset(t.scratch, 0, sizeof t.scratch);
    std::memset(t.gpr, 0, sizeof t.gpr);
    std::memset(t.gte, 0, sizeof t.gte);
    std::memset(t.gtc, 0, sizeof t.gtc);
    std::memset(t.gpr_s, 0, sizeof t.gpr_s);
    std::memset(t.gte_s, 0, sizeof t.gte_s);
    std::memset(t.gtc_s, 0, sizeof t.gtc_s);
    t.gen = 1;
    // Entries that an open checkpoint relied on have just been wiped.
    if (checkpoint_depth() > 0) checkpoint_mark_lossy();
    // The new allocation can fail, in which case this turns the active flag off.
    update_active();
}

// Several requests during suppression collapse into one deferred step.
void invalidate_everything() {
    Tracker& t = s_tracker;
    if (t.suppress > 0) {
        t.deferred_invalidate = 1;
        return;
    }
    advance_generation();
}

// Keeps the half of the word that did not change. Going from 0x00100020 to 0x00100021 drops X and
// the depth but keeps Y. The generation is not touched, so the entry must already be current.
void own_word(PGXPValue& v, uint32_t w) {
    if (v.value == w) return;
    v.flags &= uint16_t(~(PGXP_PROJ | PGXP_UNCLAMPED));
    if ((v.flags & PGXP_X) && ((v.value ^ w) & 0xFFFF))
        v.flags &= uint16_t(~(PGXP_X | PGXP_Z | PGXP_PROJ | PGXP_X_WIDE | PGXP_UNCLAMPED));
    if ((v.flags & PGXP_Y) && ((v.value ^ w) >> 16)) v.flags &= uint16_t(~(PGXP_Y | PGXP_Z | PGXP_Y_WIDE));
    v.value = w;
}

// Bits 11 and 12 of the source field must copy the sign: -5 from 0xFFFB qualifies, 5 from 0x0805
// does not. A negative raw_field skips that check.
bool extended_eligible(int i, int raw_field) {
    if (i < -1023 || i > 1022) return false;
    if (raw_field < 0) return true;
    const bool b11 = raw_field & 0x800, b12 = raw_field & 0x1000;
    return i < 0 ? (b11 && b12) : (!b11 && !b12);
}

bool agrees(int32_t p, int i, bool wide, int raw_field) {
    // The difference is in 16.16 and taken in 64 bits so it cannot overflow. Wide entries may lie
    // less than one pixel below i or less than two above it; the extended band allows less than
    // four below and less than five above. Otherwise the floor must equal i.
    const int64_t d = int64_t{p} - int64_t{i} * 65536;
    if (wide) return d >= -0xFFFF && d <= 0x1FFFF;
    if (s_tracker.preserve_projection && extended_eligible(i, raw_field)) return d >= -0x3FFFF && d <= 0x4FFFF;
    return (p >> 16) == i;
}

// The GTE truncates: a correct precise value of integer i lies anywhere in [i, i + 1), so the
// distance is counted from that pixel, never from i itself (which refused half of what it projected).
bool within_tolerance(int32_t p, int i, bool) {
    const float tol = s_tracker.tolerance;
    // A negative tolerance turns the test off.
    if (tol < 0.0f) return true;
    const float d = static_cast<float>(int64_t{p} - int64_t{i} * 65536) / 65536.0f;
    // With i = 10 and a tolerance of 0.5, 11.4 is 0.4 away and passes, while 9.4 is 0.6 away and
    // fails.
    const float distance = d < 0.0f ? -d : d <= 1.0f ? 0.0f : d - 1.0f;
    return !(distance > tol);
}

void log_store(uint32_t address, uint32_t value, uint8_t op, uint8_t reg, const PGXPValue& src_before,
               const PGXPValue* written) {
    Tracker& t = s_tracker;
    if (!t.store_ring) return;
    PgxpStoreRecord& r = t.store_ring[t.store_seq & (kStoreRingSize - 1)];
    r = PgxpStoreRecord{};
    r.seq = t.store_seq++;
    r.f = t.frame_source ? static_cast<uint32_t>(*t.frame_source) : 0;
    r.pc = t.pc_source ? *t.pc_source : 0;
    r.a = address;
    r.v = value;
    r.op = op;
    r.reg = reg;
    r.src_live = current(src_before) ? 1 : 0;
    // A stale source logs no flags, since its old ones mean nothing in this generation.
    r.src_flags = r.src_live ? src_before.flags : 0;
    if (written && current(*written)) r.dst_flags = written->flags;
    if (written) {
        r.x16 = written->x16;
        r.y16 = written->y16;
    }
}

}  // namespace pgxp

using namespace pgxp;

void pgxp_set_enabled(int on) {
    Tracker& t = tracker();
    if (on) {
        ensure_store_ring();
        // Without the memory table the tracker stays disabled.
        if (!ensure_memory_shadow()) return;
        if (t.enabled) return;
    } else if (!t.enabled) {
        return;
    }
    t.enabled = on ? 1 : 0;
    // Guest memory changes unseen while tracking is off, so entries must not survive a switch.
    // Repeating the current state returns earlier and keeps them.
    invalidate_everything();
    update_active();
}

int pgxp_enabled() { return static_cast<int>(tracker().enabled); }
int pgxp_active() { return static_cast<int>(g_pgxp_active); }
void pgxp_invalidate_all() { invalidate_everything(); }

// Returns 0, because the depth just became nonzero.
int pgxp_suppress_begin() {
    ++tracker().suppress;
    update_active();
    return static_cast<int>(g_pgxp_active);
}

// Returns the remaining depth while still nested, and the enable state after the outermost end. An
// unmatched call does nothing and returns 0.
int pgxp_suppress_end() {
    Tracker& t = tracker();
    if (t.suppress == 0) return 0;
    if (--t.suppress > 0) return static_cast<int>(t.suppress);
    if (t.deferred_invalidate) {
        t.deferred_invalidate = 0;
        advance_generation();
    }
    update_active();
    return static_cast<int>(t.enabled);
}

int pgxp_set_cpu_mode(int on) { return static_cast<int>(tracker().cpu_mode = on ? 1 : 0); }
int pgxp_cpu_mode() { return static_cast<int>(tracker().cpu_mode); }

int pgxp_set_projection_tracking(int on) {
    Tracker& t = tracker();
    const uint32_t v = on ? 1 : 0;
    if (v != t.projection_tracking) {
        t.projection_tracking = v;
        // Entries made under the other setting are discarded; setting the same value again keeps
        // them.
        invalidate_everything();
    }
    return static_cast<int>(v);
}
int pgxp_projection_tracking() { return static_cast<int>(tracker().projection_tracking); }

float pgxp_set_tolerance(float pixels) { return tracker().tolerance = pixels; }
float pgxp_tolerance() { return tracker().tolerance; }
int pgxp_set_position_fallback(int on) { return static_cast<int>(tracker().position_fallback = on ? 1 : 0); }
int pgxp_position_fallback() { return static_cast<int>(tracker().position_fallback); }
int pgxp_set_preserve_projection(int on) { return static_cast<int>(tracker().preserve_projection = on ? 1 : 0); }
int pgxp_preserve_projection() { return static_cast<int>(tracker().preserve_projection); }
int pgxp_set_culling(int on) { return static_cast<int>(tracker().culling = on ? 1 : 0); }
int pgxp_culling() { return static_cast<int>(tracker().culling); }

// The two options are stored only along with enable, so (0, 1, 1) clears all three.
int pgxp_mod_request(int enable, int cpu_mode, int culling) {
    Tracker& t = tracker();
    t.mod_request = enable ? 1 : 0;
    t.mod_request_cpu = enable && cpu_mode ? 1 : 0;
    t.mod_request_cull = enable && culling ? 1 : 0;
    return static_cast<int>(t.mod_request_cull);
}

int pgxp_mod_requested(int* cpu, int* cull) {
    const Tracker& t = tracker();
    if (cpu) *cpu = static_cast<int>(t.mod_request_cpu);
    if (cull) *cull = static_cast<int>(t.mod_request_cull);
    return static_cast<int>(t.mod_request);
}

// Reading consumes the request: a second take returns 0.
int pgxp_mod_request_take(int* cpu, int* cull) {
    const int r = pgxp_mod_requested(cpu, cull);
    pgxp_mod_request(0, 0, 0);
    return r;
}

void pgxp_get_stats(PgxpStats* out) {
    if (out) *out = tracker().stats;
}

void pgxp_note_triangle(int precise_vertices) {
    PgxpStats& s = tracker().stats;
    if (precise_vertices >= 3)
        ++s.tri_precise;
    else if (precise_vertices <= 0)
        ++s.tri_native;
    else
        ++s.tri_mixed;
}

void pgxp_note_rect_bypass(int whole) {
    PgxpStats& s = tracker().stats;
    if (whole)
        ++s.rect_bypass;
    else
        ++s.rect_partial;
}

void pgxp_note_nclip(int disagree, int corrected) {
    PgxpStats& s = tracker().stats;
    if (disagree) ++s.nclip_disagree;
    if (corrected) ++s.nclip_corrected;
}

void pgxp_note_triangle_detail(const PgxpTriRecord* r) {
    if (!r) return;
    Tracker& t = tracker();
    // The caller's seq and pass are replaced below by the ring's own.
    PgxpTriRecord& slot = t.tri_ring[t.tri_seq & (kTriRingSize - 1)];
    slot = *r;
    slot.seq = t.tri_seq++;
    slot.pass = checkpoint_depth() > 0 ? 1 : 0;
}

// Returns the number ever written, not the fill; the newest record sits at (count - 1) & (capacity
// - 1).
uint64_t pgxp_tri_ring(PgxpTriRecord** ring, unsigned* capacity) {
    Tracker& t = tracker();
    if (ring) *ring = t.tri_ring;
    if (capacity) *capacity = kTriRingSize;
    return t.tri_seq;
}

uint64_t pgxp_store_ring(PgxpStoreRecord** ring, unsigned* capacity) {
    Tracker& t = tracker();
    if (ring) *ring = t.store_ring;
    if (capacity) *capacity = t.store_ring ? kStoreRingSize : 0;
    return t.store_ring ? t.store_seq : 0;
}

uint64_t pgxp_word_miss_ring(PgxpWordMissRecord** ring, unsigned* capacity) {
    Tracker& t = tracker();
    if (ring) *ring = t.miss_ring;
    if (capacity) *capacity = kMissRingSize;
    return t.miss_seq;
}

// The pointers are kept and read at each logged store, so their targets must outlive the tracing.
// Null logs 0.
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter) {
    Tracker& t = tracker();
    t.pc_source = last_store_pc;
    t.frame_source = frame_counter;
}

// Space 0 takes a guest address as index, 1 a CPU register with HI and LO at 32 and 33, 2 a GTE
// data register. Stale entries are reported too, with live set to 0.
int pgxp_debug_shadow(int space, unsigned index, int* live, uint32_t* value, uint32_t* flags, int32_t* x16,
                      int32_t* y16, uint16_t* z) {
    Tracker& t = tracker();
    const PGXPValue* v = nullptr;
    if (space == 0)
        v = locate(index);
    else if (space == 1 && index < 34)
        v = &t.gpr[index];
    else if (space == 2 && index < 32)
        v = &t.gte[index];
    if (!v) return 0;
    if (live) *live = current(*v) ? 1 : 0;
    if (value) *value = v->value;
    if (flags) *flags = v->flags;
    if (x16) *x16 = v->x16;
    if (y16) *y16 = v->y16;
    if (z) *z = v->z;
    return 1;
}
