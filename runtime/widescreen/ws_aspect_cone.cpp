// Angle and aspect-cone widening at configured sites: half-angle immediates become the angle whose
// tangent is wider by the margin, and per-object view-cone culls are re-decided with a cone widened
// horizontally, a guard band, per-object hysteresis and limits on the game's object queues.
#include <cstring>

#include "psx/memory.h"
#include "psx/widescreen_sites.h"
#include "psx/ws_aspect_cone_math.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_site_tables.h"

// Two separate paths share this code. The angle path swaps a half-angle for a wider one and keeps
// its own counters. The cone path starts with gpu_ws_set_aspect_cone, which fills the site table
// and clears history; after that psx_ws_aspect_cone_site matches an instruction, picks the guest
// registers that site names and hands them to psx_ws_aspect_cone_result. That function answers 0
// for keep and 1 for reject, trying successively wider cones and remembering its answer per site
// and object. With no margin, both paths return what they were given.
uint64_t ws_angle_calls = 0, ws_angle_43_identity = 0;
uint32_t ws_angle_max_vanilla = 0, ws_angle_max_widened = 0;

namespace {

constexpr int kSites = 256;

// Each counted call also lands in exactly one of the other seven counters, so their sum equals
// calls. A new exit path in psx_ws_aspect_cone_result has to keep that balance.
struct ConeCounters {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
};

struct ConeSite {
    // site holds the address with its top three bits cleared, so lookups must mask the pc in the
    // same way.
    uint32_t site, expected;
    int32_t cos_threshold;
    uint8_t object_reg, x_reg, z_reg, y_reg;
    // Nonzero makes keeps from the guard band and from hysteresis depend on queue room. Keeps by
    // the game or by the inner cone skip that test.
    uint8_t queue_guard;
    ConeCounters counters;
};

// One remembered decision for a site and object pair. An object of 0 marks a slot as free, which
// is why clearing the table to zero empties it.
struct ConeState {
    uint32_t site, object, stamp;
    uint8_t kept;
};

ConeSite ws_aspect_cone_sites[kSites];
int32_t ws_aspect_cone_n = 0;
uint32_t ws_aspect_cone_forward_addr = 0;
uint32_t ws_aspect_cone_forward_offsets[3] = {0, 2, 4};
uint32_t ws_aspect_cone_object_type_offset = 0;
int32_t ws_aspect_cone_hysteresis_pixels = 0;
int32_t ws_aspect_cone_queue_reserve = 0;
// These three arrays are parallel: index q describes one queue in all of them. A count address or
// capacity of 0 means that queue imposes no limit.
uint32_t ws_aspect_cone_queue_count_addrs[3] = {};
uint32_t ws_aspect_cone_queue_capacities[3] = {};
uint32_t ws_aspect_cone_queue_type_masks[3] = {};
ConeCounters ws_aspect_cone_totals = {};
uint32_t ws_aspect_cone_queue_highwater[3] = {};
ConeState ws_aspect_cone_state[512];
int32_t ws_aspect_cone_wide_latched = 0;

void raise_max(uint32_t angle, uint32_t widened) {
    if (angle > ws_angle_max_vanilla) ws_angle_max_vanilla = angle;
    if (widened > ws_angle_max_widened) ws_angle_max_widened = widened;
}

ConeSite* find_site(uint32_t pc) {
    // Dropping the segment bits lets 0x80012340 and 0xA0012340 both find the entry stored as
    // 0x00012340.
    pc &= 0x1FFFFFFFu;
    for (int i = 0; i < ws_aspect_cone_n; i++)
        if (ws_aspect_cone_sites[i].site == pc) return &ws_aspect_cone_sites[i];
    return nullptr;
}

// Finds or creates the history slot by probing eight neighbours from a hash. The reference points
// into the shared table, so a later call may reuse the slot for another pair.
ConeState& state_entry(uint32_t site, uint32_t object, uint32_t frame) {
    const uint32_t h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    ConeState* oldest = nullptr;
    for (uint32_t k = 0; k < 8; k++) {
        // The mask wraps the probe round the table and relies on its size of 512 being a power of
        // two.
        ConeState& s = ws_aspect_cone_state[(h + k) & 511u];
        if (s.site == site && s.object == object) {
            s.stamp = frame;
            return s;
        }
        // An entry untouched for more than 120 frames counts as free. The unsigned subtraction
        // keeps the age right when the frame counter wraps.
        if (s.object == 0 || frame - s.stamp > 120) {
            s = {site, object, frame, 0};
            return s;
        }
        // The first slot that gets this far sets oldest, so it cannot be null when the loop ends
        // without returning.
        if (!oldest || frame - s.stamp > frame - oldest->stamp) oldest = &s;
    }
    *oldest = {site, object, frame, 0};
    return *oldest;
}

// 1 when the object's queue has no room left for an object that only the widening keeps.
bool queue_rejects(uint32_t object) {
    const uint32_t t = psx_read_byte(object + ws_aspect_cone_object_type_offset) & 0xFFu;
    // The type is used as a bit number in a 32-bit mask, so larger values would make the shift
    // undefined; they belong to no queue.
    if (t > 31) return false;
    for (int q = 0; q < 3; q++) {
        // The first queue whose mask holds the type decides alone; later queues are not consulted.
        if (!(ws_aspect_cone_queue_type_masks[q] & (1u << t))) continue;
        const uint32_t cap = ws_aspect_cone_queue_capacities[q], addr = ws_aspect_cone_queue_count_addrs[q];
        if (cap == 0 || addr == 0) return false;
        const uint32_t r = static_cast<uint32_t>(ws_aspect_cone_queue_reserve);
        // Tested first because cap - r is unsigned and would wrap to a huge limit. With a capacity
        // of 40 and a reserve of 4, rejection starts at a count of 36.
        if (r >= cap) return true;
        return (psx_read_half(addr) & 0xFFFFu) >= cap - r;
    }
    return false;
}

}  // namespace

void ws_angle_stats_clear() {
    ws_angle_calls = ws_angle_43_identity = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
}

int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out) {
    if (!ws_angle_site_match(pc, insn)) return 0;
    // A null out turns the call into a plain match query that leaves the counters alone.
    if (!out) return 1;
    // The low half of the instruction is a signed immediate, so 0xFFFF becomes -1 before any
    // widening.
    const int32_t a = static_cast<int16_t>(insn & 0xFFFFu);
    ws_angle_calls++;
    const int m = ws_margin_to_160(psx_ws_x_margin(), ws_cull_half_width());
    if (m <= 0) {
        ws_angle_43_identity++;
        *out = static_cast<uint32_t>(a);
        return 1;
    }
    const int32_t r = psx_ws_widen_angle_q12(a, m);
    raise_max(static_cast<uint32_t>(a), static_cast<uint32_t>(r));
    *out = static_cast<uint32_t>(r);
    return 1;
}

// Takes an angle already held as a value, so there is no site match, but it feeds the same
// counters as psx_ws_angle_site.
int32_t psx_ws_angle_widen(int32_t a) {
    ws_angle_calls++;
    const int m = psx_ws_x_margin_320();
    if (m <= 0) {
        ws_angle_43_identity++;
        return a;
    }
    const int32_t r = psx_ws_widen_angle_q12(a, m);
    raise_max(static_cast<uint32_t>(a), static_cast<uint32_t>(r));
    return r;
}

int psx_ws_aspect_cone_result(uint32_t pc, int status, uint32_t object, int32_t px, int32_t pz, int32_t py) {
    ConeSite* site = find_site(pc);
    if (!site) return status;
    ConeCounters& g = ws_aspect_cone_totals;
    ConeCounters& c = site->counters;
    g.calls++;
    c.calls++;
    const int m = psx_ws_x_margin_320();
    if (m <= 0) {
        g.identity_43++;
        c.identity_43++;
        // The latch limits the clear to the first call after the margin disappears. Without it,
        // old kept flags could grant hysteresis once the margin returns.
        if (ws_aspect_cone_wide_latched) {
            std::memset(ws_aspect_cone_state, 0, sizeof(ws_aspect_cone_state));
            ws_aspect_cone_wide_latched = 0;
        }
        return status;
    }
    ws_aspect_cone_wide_latched = 1;
    // Peaks are sampled before the decision on each widened call, even when the game itself keeps
    // the object.
    for (int q = 0; q < 3; q++)
        if (ws_aspect_cone_queue_count_addrs[q]) {
            const uint32_t n = psx_read_half(ws_aspect_cone_queue_count_addrs[q]) & 0xFFFFu;
            if (n > ws_aspect_cone_queue_highwater[q]) ws_aspect_cone_queue_highwater[q] = n;
        }
    ConeState& st = state_entry(site->site, object, ws_frame());
    // Widening only adds objects, so a keep by the game stands. Recording it lets hysteresis apply
    // once the game's own cone drops the object.
    if (status == 0) {
        g.vanilla_keep++;
        c.vanilla_keep++;
        st.kept = 1;
        return 0;
    }
    const int h = ws_cull_half_width();
    const int guard = ws_margin_to_160(ws_cull_guard_pixels, h);
    // The margin is split into an inner part and a guard band. With m at 53 and guard at 8, the
    // first test uses 45 and the second 53; a guard as large as m leaves 0.
    const int inner = m > guard ? m - guard : 0;
    const uint32_t fa = ws_aspect_cone_forward_addr;
    // The offsets are in the order x, z, y, like the position arguments. The halfwords are signed:
    // 0xF000 must read as -4096.
    const int32_t fx = static_cast<int16_t>(psx_read_half(fa + ws_aspect_cone_forward_offsets[0]) & 0xFFFFu);
    const int32_t fz = static_cast<int16_t>(psx_read_half(fa + ws_aspect_cone_forward_offsets[1]) & 0xFFFFu);
    const int32_t fy = static_cast<int16_t>(psx_read_half(fa + ws_aspect_cone_forward_offsets[2]) & 0xFFFFu);
    const int32_t cth = site->cos_threshold;
    if (psx_ws_aspect_cone_contains(px, pz, py, fx, fz, fy, cth, inner)) {
        g.visible_keep++;
        c.visible_keep++;
        st.kept = 1;
        return 0;
    }
    bool hysteresis = false;
    if (psx_ws_aspect_cone_contains(px, pz, py, fx, fz, fy, cth, m)) {
        if (!site->queue_guard) {
            g.guard_keep++;
            c.guard_keep++;
            st.kept = 1;
            return 0;
        }
    } else {
        const int y = ws_margin_to_160(ws_aspect_cone_hysteresis_pixels, h);
        // Entering needs the cone at m, but an object kept last time leaves only beyond m + y,
        // which stops flicker at the edge.
        if (!st.kept || !psx_ws_aspect_cone_contains(px, pz, py, fx, fz, fy, cth, m + y)) {
            st.kept = 0;
            g.outside_reject++;
            c.outside_reject++;
            return 1;
        }
        if (!site->queue_guard) {
            g.hysteresis_keep++;
            c.hysteresis_keep++;
            st.kept = 1;
            return 0;
        }
        hysteresis = true;
    }
    // Object 0 is refused first, since its type byte would be read from a meaningless address.
    if (object == 0 || queue_rejects(object)) {
        g.queue_reject++;
        c.queue_reject++;
        // Forgetting the keep means the object must come back inside the cone at m, or be kept by
        // the game, before hysteresis helps it again.
        st.kept = 0;
        return 1;
    }
    st.kept = 1;
    if (hysteresis) {
        g.hysteresis_keep++;
        c.hysteresis_keep++;
    } else {
        g.guard_keep++;
        c.guard_keep++;
    }
    return 0;
}

// Returns whether the instruction is a configured site; the keep or reject answer goes to out.
// With a null out nothing is evaluated or counted.
int psx_ws_aspect_cone_site(const uint32_t* regs, uint32_t pc, uint32_t insn, int status, int* out) {
    const ConeSite* site = ws_first_match(ws_aspect_cone_sites, ws_aspect_cone_n, pc, insn);
    if (!site) return 0;
    if (out)
        *out =
            psx_ws_aspect_cone_result(pc, status, regs[site->object_reg], static_cast<int32_t>(regs[site->x_reg]),
                                      static_cast<int32_t>(regs[site->z_reg]), static_cast<int32_t>(regs[site->y_reg]));
    return 1;
}

void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cos_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int count, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t object_type_offset, int hysteresis_pixels,
                            int queue_reserve, const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks) {
    // The count is clamped to the table size, and a missing address or instruction list configures
    // no sites at all.
    count = count < 0 ? 0 : (count > kSites ? kSites : count);
    if (!addresses || !expected) count = 0;
    std::memset(ws_aspect_cone_sites, 0, sizeof(ws_aspect_cone_sites));
    // Masking to 0..31 keeps later indexing inside the 32 guest registers. A missing list selects
    // register 0, which reads as zero on MIPS.
    auto reg = [](const uint32_t* list, int i) { return static_cast<uint8_t>(list ? (list[i] & 0xFFu) & 31u : 0); };
    for (int i = 0; i < count; i++) {
        ConeSite& s = ws_aspect_cone_sites[i];
        s.site = addresses[i] & 0x1FFFFFFFu;
        s.expected = expected[i];
        s.cos_threshold = cos_thresholds ? cos_thresholds[i] : 0;
        s.object_reg = reg(object_regs, i);
        s.x_reg = reg(x_regs, i);
        s.z_reg = reg(z_regs, i);
        s.y_reg = reg(y_regs, i);
        // Without a list, queue guarding is on for each site.
        s.queue_guard = queue_guards ? (queue_guards[i] != 0 ? 1 : 0) : 1;
    }
    ws_aspect_cone_n = count;
    ws_aspect_cone_forward_addr = forward_addr;
    for (int k = 0; k < 3; k++) {
        ws_aspect_cone_forward_offsets[k] = forward_offsets ? forward_offsets[k] : static_cast<uint32_t>(2 * k);
        ws_aspect_cone_queue_count_addrs[k] = queue_count_addrs ? queue_count_addrs[k] : 0;
        ws_aspect_cone_queue_capacities[k] = queue_capacities ? queue_capacities[k] : 0;
        ws_aspect_cone_queue_type_masks[k] = queue_type_masks ? queue_type_masks[k] : 0;
        ws_aspect_cone_queue_highwater[k] = 0;
    }
    ws_aspect_cone_object_type_offset = object_type_offset;
    ws_aspect_cone_hysteresis_pixels = hysteresis_pixels;
    ws_aspect_cone_queue_reserve = queue_reserve;
    // History belongs to the previous site list and is dropped with it.
    std::memset(ws_aspect_cone_state, 0, sizeof(ws_aspect_cone_state));
    ws_aspect_cone_wide_latched = 0;
    ws_aspect_cone_totals = {};
    // The flag is only raised here; an empty list leaves it as it was.
    if (count > 0) g_psx_ws_site_rules_on = 1;
}

// Looks up by address alone. out needs room for nine 64-bit values: the address with its top bit
// set, then the counters in declaration order.
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, uint64_t* out) {
    const ConeSite* s = find_site(pc);
    if (!s || !out) return 0;
    const ConeCounters& c = s->counters;
    const uint64_t v[9] = {static_cast<uint64_t>(s->site | 0x80000000u),
                           c.calls,
                           c.identity_43,
                           c.vanilla_keep,
                           c.visible_keep,
                           c.guard_keep,
                           c.hysteresis_keep,
                           c.outside_reject,
                           c.queue_reject};
    std::memcpy(out, v, sizeof(v));
    return 1;
}

void ws_aspect_cone_debug(WsDebugAspectCone* out) {
    const ConeCounters& c = ws_aspect_cone_totals;
    out->calls = c.calls;
    out->identity_43 = c.identity_43;
    out->vanilla_keep = c.vanilla_keep;
    out->visible_keep = c.visible_keep;
    out->guard_keep = c.guard_keep;
    out->hysteresis_keep = c.hysteresis_keep;
    out->outside_reject = c.outside_reject;
    out->queue_reject = c.queue_reject;
    for (int q = 0; q < 3; q++) out->queue_highwater[q] = ws_aspect_cone_queue_highwater[q];
}
