// NCLIP: the integer winding, its precise counterpart from PGXP (culling correction and the
// answers culling sites take from it), the extra-view correction and the per-site statistics.
#include <cstdint>

#include "mods/mod_counters.h"
#include "psx/debug_hooks.h"
#include "psx/gte.h"
#include "psx/gte_widescreen.h"
#include "psx/overlay_hooks.h"
#include "psx/pgxp.h"
#include "runtime/gte/gte_internal.h"

using Kestrivel::GTE::gte_host;
using Kestrivel::GTE::GteHostState;
using Kestrivel::GTE::GTEState;
using Kestrivel::GTE::NclipRecord;

namespace {

// Computes the GTE's triangle winding and keeps a precise second opinion beside it. gte_nclip
// derives the integer result, may replace it with the PGXP or extra-view winding, and writes MAC0.
// On the way it moves nclip_last in the host state to nclip_previous and fills a fresh record. The
// query functions later compare the MAC0 value a caller holds with such a record, so they speak
// for the last NCLIP or the one before it. Statistics live in two fixed hash tables, and replay or
// speculative runs leave them alone.
constexpr int kStatSlots = 256;

// In func, second counts sign disagreements and third counts triangles with a vertex on a screen
// bound. In site, second counts answers that the precise sign changed or made positive, and third
// counts queries where the precise record could not be used.
struct NclipStats {
    uint64_t precise_hits = 0, fallbacks = 0, disagreements = 0;
    GteNclipStatRecord site[kStatSlots] = {};
    GteNclipStatRecord func[kStatSlots] = {};
    uint32_t site_dropped = 0, func_dropped = 0;
};
NclipStats s_stats;

int sign_of(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

uint32_t frame_stamp() { return static_cast<uint32_t>(debug_frame_count()); }

// The record of a key, claimed on first use; null (and one more drop) when the table is full.
GteNclipStatRecord* stat_record(GteNclipStatRecord* table, uint32_t* dropped, uint32_t key) {
    // The top eight bits of the product give a start slot from 0 to 255, which ties the shift to
    // kStatSlots being 256. Key 1 starts at 0x9E, slot 158. The mask wraps the probe, so a start
    // of 254 visits 254, 255, then 0.
    const uint32_t start = (key * 0x9E3779B1u) >> 24;
    for (int i = 0; i < kStatSlots; ++i) {
        GteNclipStatRecord& r = table[(start + i) & (kStatSlots - 1)];
        if (r.key == key) return &r;
        // Key 0 marks a free slot. Records are never removed singly, so the first free slot proves
        // that the key is not further along the probe.
        if (r.key == 0) {
            r.key = key;
            return &r;
        }
    }
    ++*dropped;
    return nullptr;
}

// True while guest work is being replayed or run speculatively. Such NCLIPs still produce a
// result, but must not disturb statistics or leave precise records behind.
bool quiet() { return Kestrivel::GTE::replay_sandbox_open() || Kestrivel::GTE::speculative_open(); }

int copy_records(const GteNclipStatRecord* table, GteNclipStatRecord* out, int capacity) {
    if (capacity < 1) return 0;
    int n = 0;
    for (int i = 0; i < kStatSlots && n < capacity; ++i)
        if (table[i].key != 0) {
            // A null out still counts, so a caller can ask for the number of used slots, up to
            // capacity.
            if (out) out[n] = table[i];
            ++n;
        }
    return n;
}

// The precise winding of the three SXY entries for widescreen and culling sites.
void precise_winding(GTEState* s, int32_t r) {
    GteHostState& host = gte_host();
    int32_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        // One vertex without a precise position abandons the whole triangle, since mixing precise
        // and integer corners could invent a winding. The record then stays as gte_nclip has just
        // reset it.
        if (!pgxp_get_gte_sxy_checked(static_cast<unsigned>(i), s->SXY[i], 1, &x[i], &y[i])) {
            ++s_stats.fallbacks;
            return;
        }
    }
    ++s_stats.precise_hits;
    // Expands to the same sum as the integer formula in gte_nclip, so the signs are comparable.
    // For (0,0), (1,0), (0,1) both give plus one unit. Widening before subtracting keeps the
    // 32-bit differences from overflowing.
    const int64_t d = (int64_t{y[0]} - y[2]) * (int64_t{x[0]} - x[1]) - (int64_t{y[0]} - y[1]) * (int64_t{x[0]} - x[2]);
    NclipRecord& last = host.nclip_last;
    last.precise_sign = sign_of(d);
    last.precise_valid = true;
    last.generation = host.geom_generation;

    const int64_t hs = Kestrivel::GTE::scaled_h(s->H);
    bool consistent = true, beyond = false, unclamped = true, at_bound = false;
    // Checks that the precise corners describe the same triangle the game saw. The whole parts
    // must equal the integer coordinates, except where X was clamped: a precise X of 1100 against
    // a stored 1023 counts as beyond, not as a mismatch.
    for (int i = 0; i < 3; ++i) {
        const int sx = static_cast<int16_t>(s->SXY[i] & 0xFFFF), sy = static_cast<int16_t>(s->SXY[i] >> 16);
        const int ix = x[i] >> 16, iy = y[i] >> 16;
        // SZ holds four entries and SXY three, so vertex i pairs with SZ[i + 1].
        const int64_t sz = s->SZ[i + 1];
        const bool vertex_beyond = (sx == 1023 && ix >= 1024) || (sx == -1024 && ix < -1024);
        beyond |= vertex_beyond;
        if (sy != iy || ix < -4095 || ix > 4095 || sz == 0 || sz < (hs >> 1) || (!vertex_beyond && sx != ix))
            consistent = false;
        const bool bound = sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023;
        at_bound |= bound;
        if (bound || !(hs < 2 * sz)) unclamped = false;
    }
    // The wide-sign queries need this: at least one corner was clamped sideways and nothing else
    // differs.
    last.horizontal_saturated = beyond && consistent;
    // A zero may be overruled only if no corner sits on a bound and each depth is above half the
    // scaled H, so that the zero comes from rounding to whole pixels and not from clamping.
    last.zero_safe = consistent && r == 0 && unclamped && !beyond;
    // An integer zero against a nonzero precise winding counts as a disagreement; a precise zero
    // never does.
    const bool disagree = (d > 0 && r <= 0) || (d < 0 && r >= 0);
    if (disagree) ++s_stats.disagreements;
    // Falls back to 1 because stat_record reads key 0 as a free slot.
    const uint32_t key = g_debug_last_store_pc ? g_debug_last_store_pc : 1;
    if (GteNclipStatRecord* f = stat_record(s_stats.func, &s_stats.func_dropped, key)) {
        ++f->count;
        if (disagree) ++f->second;
        if (at_bound) ++f->third;
        f->frame = frame_stamp();
    }
}

// Extra views drawn with their own camera decide the winding from the projection records.
int32_t extra_view_winding(const GTEState* s, int32_t r) {
    psx_mod_counter_add("vr.nclip.render.total", 1);
    float rec[3][4];
    bool have = true;
    for (int i = 0; i < 3 && have; ++i) have = pgxp_get_gte_projection(static_cast<unsigned>(i), s->SXY[i], rec[i]);
    if (have) {
        psx_mod_counter_add("vr.nclip.render.precise", 1);
        const double a = rec[0][0], b = rec[0][1], c = rec[0][2];
        const double d = rec[1][0], e = rec[1][1], f = rec[1][2];
        const double g = rec[2][0], h = rec[2][1], k = rec[2][2];
        // Determinant of the three projection records. Its sign gives the winding without a
        // perspective divide, and a zero leaves the integer result in place.
        const double l = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
        // An integer zero has sign 0, so it is replaced whenever the determinant is nonzero.
        if (l != 0.0 && sign_of(r) != (l > 0 ? 1 : -1)) {
            psx_mod_counter_add("vr.nclip.render.corrected", 1);
            const int32_t corrected = l > 0 ? 1 : -1;
            psx_mod_counter_add(corrected > 0 ? "vr.nclip.render.positive" : "vr.nclip.render.negative", 1);
            return corrected;
        }
    } else {
        psx_mod_counter_add("vr.nclip.render.miss", 1);
    }
    psx_mod_counter_add(r > 0 ? "vr.nclip.render.positive" : r < 0 ? "vr.nclip.render.negative"
                                                                   : "vr.nclip.render.zero",
                        1);
    return r;
}

}  // namespace

namespace Kestrivel::GTE {

void gte_nclip(GTEState* s, unsigned) {
    GteHostState& host = gte_host();
    int64_t sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = static_cast<int16_t>(s->SXY[i] & 0xFFFF);
        sy[i] = static_cast<int16_t>(s->SXY[i] >> 16);
    }
    // Held in 64 bits because three products of 16-bit coordinates can pass the 32-bit range. The
    // flags below test the full sum, while r keeps its low 32 bits.
    const int64_t mac = sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
    s->FLAG = 0;
    if (mac >= (int64_t{1} << 31)) s->FLAG = 1u << 16;
    if (mac < -(int64_t{1} << 31)) s->FLAG = 1u << 15;
    int32_t r = static_cast<int32_t>(mac);

    if (gte_geometry_correction_enabled() && !quiet() && !g_overlay_hooks.shadow_diff_active()) {
        int64_t p = 0;
        if (pgxp_gte_nclip_precise(s->SXY, &p) && p != 0 && sign_of(p) != sign_of(r)) {
            const int culling = pgxp_culling();
            if (culling) {
                const uint64_t magnitude = p < 0 ? uint64_t{0} - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
                // The precise value has 32 fraction bits, so this rounds to whole units. A
                // magnitude of 0x180000000 (1.5) becomes 2. Anything that rounds to 0 becomes 1,
                // so the corrected sign survives, and the upper limit keeps the value within
                // int32_t.
                uint64_t units = (magnitude + (uint64_t{1} << 31)) >> 32;
                if (units < 1) units = 1;
                if (units > 0x7FFFFFFF) units = 0x7FFFFFFF;
                r = p < 0 ? -static_cast<int32_t>(units) : static_cast<int32_t>(units);
            }
            // Reported even with culling off, when r stays unchanged.
            pgxp_note_nclip(1, culling);
        }
    }

    host.nclip_previous = host.nclip_last;
    if (quiet()) host.nclip_previous.precise_valid = false;
    host.nclip_last = NclipRecord{};
    // Taken after the culling correction but before the extra-view one. If that turns -40 into 1,
    // MAC0 no longer matches native and the queries fall back to the value they were given.
    host.nclip_last.native = r;

    if (g_gte_ws.gpu_ws_precise_nclip_enabled() && !quiet()) precise_winding(s, r);

    if (host.render_pose.projective && g_gte_ws.gpu_render_projective_enabled()) r = extra_view_winding(s, r);

    s->MAC[0] = r;
    flag_summary(s);
}

}  // namespace Kestrivel::GTE

int gte_nclip_exact_sign(int mac0, unsigned site) {
    const NclipRecord& last = gte_host().nclip_last;
    const int native = sign_of(mac0);
    // The match with native ties the caller's value to this record; a MAC0 from another NCLIP
    // keeps its own sign. With native -3 and a precise sign of 1, a mac0 of -3 answers 1.
    const bool use = gte_host().nclip_exact_enabled && last.precise_valid && mac0 == last.native;
    const int answer = use ? last.precise_sign : native;
    if (quiet()) return answer;
    if (GteNclipStatRecord* r = stat_record(s_stats.site, &s_stats.site_dropped, site)) {
        ++r->count;
        if (!use)
            ++r->third;
        else if (answer != native)
            ++r->second;
        r->frame = frame_stamp();
    }
    return answer;
}

int gte_nclip_zero_positive(int mac0, unsigned site) {
    GteHostState& host = gte_host();
    const NclipRecord& last = host.nclip_last;
    if (mac0 != 0 || last.native != 0 || !host.nclip_exact_enabled || !g_gte_ws.gpu_ws_precise_nclip_enabled())
        return 0;
    if (quiet()) return 0;
    // The generation must still be current, because an invalidated timeline makes the stored
    // positions stale.
    const bool usable = last.precise_valid && last.zero_safe && last.generation == host.geom_generation &&
                        !g_overlay_hooks.shadow_diff_active();
    const int answer = usable && last.precise_sign > 0 ? 1 : 0;
    if (GteNclipStatRecord* r = stat_record(s_stats.site, &s_stats.site_dropped, site)) {
        ++r->count;
        if (!usable) ++r->third;
        if (answer) ++r->second;
        r->frame = frame_stamp();
    }
    return answer;
}

namespace {
// Writes *sign only when it returns 1, so callers must test the result before reading it.
int wide_sign(const NclipRecord& rec, int mac0, int* sign) {
    if (!rec.precise_valid || !rec.horizontal_saturated || mac0 != rec.native ||
        rec.generation != gte_host().geom_generation || quiet())
        return 0;
    if (sign) *sign = rec.precise_sign;
    return 1;
}
}  // namespace

int gte_nclip_native_wide_sign(int mac0, int* sign) { return wide_sign(gte_host().nclip_last, mac0, sign); }
int gte_nclip_native_wide_previous_sign(int mac0, int* sign) {
    return wide_sign(gte_host().nclip_previous, mac0, sign);
}

void gte_nclip_exact_set_enabled(int on) { gte_host().nclip_exact_enabled = on != 0; }
int gte_nclip_exact_enabled() { return gte_host().nclip_exact_enabled; }

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s_stats.precise_hits;
    if (fallbacks) *fallbacks = s_stats.fallbacks;
    if (disagreements) *disagreements = s_stats.disagreements;
}

int gte_nclip_site_stats(GteNclipStatRecord* out, int capacity) { return copy_records(s_stats.site, out, capacity); }
int gte_nclip_func_stats(GteNclipStatRecord* out, int capacity) { return copy_records(s_stats.func, out, capacity); }

// Clears the tables and drop counts; the hit, fallback and disagreement totals keep running.
void gte_nclip_stats_reset() {
    for (auto& r : s_stats.site) r = GteNclipStatRecord{};
    for (auto& r : s_stats.func) r = GteNclipStatRecord{};
    s_stats.site_dropped = s_stats.func_dropped = 0;
}
