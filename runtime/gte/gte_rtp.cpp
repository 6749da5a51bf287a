// GTE perspective transform (RTPS/RTPT) with the widescreen, field-of-view, extra-view and
// precise-geometry enhancements, and the projection parameters published for post effects.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/gte.h"
#include "psx/gte_widescreen.h"
#include "psx/pgxp.h"
#include "runtime/gte/gte_internal.h"

using Kestrivel::GTE::gte_host;
using Kestrivel::GTE::GteHostState;

namespace {

// Seqlock publication: the emulation thread writes, the render thread reads.
struct PostfxPublication {
    // Turning publication on or off stores a new word here, so values published before an off/on
    // cycle can be told from current ones. The words run 0, 3, 4, 7 as it goes on, off and on
    // again.
    std::atomic<uint32_t> control{0};  // bit 0 on, bits 1-31 generation of on/off changes
    std::atomic<uint32_t> seq{0};      // odd while a write is in progress
    // The control word under which the pub_ values were taken. The reader compares it with control
    // and refuses values left from an earlier generation.
    std::atomic<uint32_t> pub_control{0};
    std::atomic<int32_t> pub_h{0}, pub_ofx{0}, pub_ofy{0};
    // The last_ fields are plain, not atomic, and are touched by publish_projection alone, so that
    // function must stay on a single thread. Zero cannot equal an enabled control word, which is
    // odd, so the first publication goes through.
    uint32_t last_control = 0;  // writer's copy
    int32_t last_h = 0, last_ofx = 0, last_ofy = 0;
};
PostfxPublication s_postfx_projection;

// A 3x3 row-major rotation in 4.12 fixed point, where 4096 is 1.0. The diagonal sits at indices 0,
// 4 and 8, the multiples of four.
bool is_identity(const int32_t r[9]) {
    for (int i = 0; i < 9; ++i)
        if (r[i] != (i % 4 == 0 ? 4096 : 0)) return false;
    return true;
}

// A ratio of 1/1 counts as off even with the switch on. gte_ws_set_dome_expand stores that for a
// display no wider than 4:3.
bool dome_ratio_active() {
    const GteHostState& host = gte_host();
    return host.ws_dome_on && host.ws_dome_num != host.ws_dome_den;
}

// projection_set caches whether a command must take project_vertex. A setter that changes one of
// these inputs has to call this afterwards, or plain_projection decides on stale settings. A pure
// view offset is left out because plain_command adds it itself.
void note_projection_settings() {
    GteHostState& host = gte_host();
    host.projection_set = host.render_pose.projective || host.render_rotate || host.h_scale_num != host.h_scale_den ||
                          host.ws_xnum != host.ws_xden || dome_ratio_active() || host.dome_probe_on;
}

bool in_dome_sites(unsigned site) {
    GteHostState& host = gte_host();
    for (int i = 0; i < host.ws_dome_call_sites_n; ++i)
        if (host.ws_dome_call_sites[i] == site) return true;
    return false;
}

// Running depth statistics, which gte_ws_get_sz_stats reports and resets. A replay returns before
// touching them, so replayed vertices are not counted twice.
void count_depth(int sz3, bool far) {
    GteHostState& host = gte_host();
    if (Kestrivel::GTE::replay_sandbox_open()) return;
    if (sz3 < host.ws_sz_min) host.ws_sz_min = sz3;
    if (sz3 > host.ws_sz_max) host.ws_sz_max = sz3;
    ++host.ws_sz_n;
    if (far) ++host.ws_sz_far;
}

// A zero count marks a free slot. The whole table is searched for the site before a slot is
// claimed, so a site holds one entry. When the table is full, a new site is dropped and the known
// ones keep counting.
void probe_note(unsigned site, int sz3) {
    GteHostState& host = gte_host();
    for (auto& e : host.dome_probe) {
        if (e.count != 0 && e.site == site) {
            ++e.count;
            if (sz3 > e.max_sz) e.max_sz = sz3;
            return;
        }
    }
    for (auto& e : host.dome_probe) {
        if (e.count == 0) {
            e = {site, 1, sz3};
            return;
        }
    }
}

// Writer side of the seqlock that gte_postfx_projection_read reads. It publishes the raw H
// register, not the distance after scaled_h.
void publish_projection(const Kestrivel::GTE::GTEState* s) {
    PostfxPublication& p = s_postfx_projection;
    const uint32_t control = p.control.load(std::memory_order_relaxed);
    if (!(control & 1)) return;
    const int32_t h = s->H;
    // Unchanged values leave seq alone, so the vertices of a frame that share one projection don't
    // make the reader retry.
    if (control == p.last_control && h == p.last_h && s->OFX == p.last_ofx && s->OFY == p.last_ofy) return;
    // The first increment makes seq odd, and the release fence keeps the value stores from
    // becoming visible ahead of it. The second increment, a release, makes seq even once the
    // values are in place. Reordering these steps would let a reader accept a mix of old and new
    // values.
    p.seq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    p.pub_h.store(h, std::memory_order_relaxed);
    p.pub_ofx.store(s->OFX, std::memory_order_relaxed);
    p.pub_ofy.store(s->OFY, std::memory_order_relaxed);
    p.pub_control.store(control, std::memory_order_relaxed);
    p.seq.fetch_add(1, std::memory_order_release);
    p.last_control = control;
    p.last_h = h;
    p.last_ofx = s->OFX;
    p.last_ofy = s->OFY;
}

// Limits a 16.16 position to about 4096 pixels either way, wider than the 1024 of the screen word.
// For example 5000 pixels, 0x13880000, becomes 0x0FFFFFFF.
int32_t clamp_precise(int64_t v) {
    return static_cast<int32_t>(v < -0x10000000 ? -0x10000000 : v > 0x0FFFFFFF ? 0x0FFFFFFF : v);
}

int64_t fit64(__int128 v) { return static_cast<int64_t>(v); }

// MAC1-2 and IR1-2 of row (1-2) from the sum, the saturation's flag into flag.
inline void mac_ir_into(Kestrivel::GTE::GTEState* s, uint32_t& flag, int row, int64_t sum, int shift, bool lm) {
    // IR saturates the 32-bit MAC value, not the wider sum, so a sum that overflows 32 bits can
    // give an IR of either sign. With lm set the lower limit is 0 instead of -0x8000.
    const int32_t mac = Kestrivel::GTE::mac32(sum >> shift);
    s->MAC[row] = mac;
    s->IR[row] = Kestrivel::GTE::sat_ir_into(flag, row, mac, lm ? 0 : -0x8000);
}

// The screen word of a 16.16 position and its clamped X and Y, with their flags.
struct ScreenPoint {
    uint32_t sxy;
    int32_t sx, sy;
};
// Checks the 16.16 position twice: first against 32 bits, for the MAC0 overflow flags (bit 16
// positive, bit 15 negative), then its whole pixels against -1024 to 1023. X = 1100 pixels comes
// out as 1023 with bit 14 set; Y does the same with bit 13.
inline ScreenPoint screen_point(int64_t X, int64_t Y, uint32_t& flag) {
    constexpr uint64_t kHalf32 = uint64_t{1} << 31;
    // Adding 2^31 maps the signed 32-bit range onto 0 to 2^32-1, so a set bit above bit 31 in
    // either sum means overflow. One test covers both axes and both signs.
    if (((static_cast<uint64_t>(X) + kHalf32) | (static_cast<uint64_t>(Y) + kHalf32)) >> 32) [[unlikely]] {
        if (X >= (int64_t{1} << 31)) flag |= 1u << 16;
        if (X < -(int64_t{1} << 31)) flag |= 1u << 15;
        if (Y >= (int64_t{1} << 31)) flag |= 1u << 16;
        if (Y < -(int64_t{1} << 31)) flag |= 1u << 15;
    }
    // The arithmetic shift rounds down, so half a pixel left of zero, -0x8000, becomes -1 and not
    // 0.
    int64_t sx = X >> 16, sy = Y >> 16;
    if (static_cast<uint64_t>(sx + 0x400) > 0x7FF) [[unlikely]] {
        flag |= 1u << 14;
        sx = sx < -0x400 ? -0x400 : 0x3FF;
    }
    if (static_cast<uint64_t>(sy + 0x400) > 0x7FF) [[unlikely]] {
        flag |= 1u << 13;
        sy = sy < -0x400 ? -0x400 : 0x3FF;
    }
    return {static_cast<uint32_t>(sy) << 16 | (static_cast<uint32_t>(sx) & 0xFFFF), static_cast<int32_t>(sx),
            static_cast<int32_t>(sy)};
}

// The screen FIFO's push of a 16.16 position, with its flags.
inline void project_screen(Kestrivel::GTE::GTEState* s, int64_t X, int64_t Y, uint32_t& flag) {
    const ScreenPoint p = screen_point(X, Y, flag);
    s->SXY[0] = s->SXY[1];
    s->SXY[1] = s->SXY[2];
    // Entry 3 mirrors entry 2, so both take the new word while the older two move down.
    s->SXY[2] = s->SXY[3] = p.sxy;
    g_gte_ws.gpu_ws_note_gte_sxy(p.sx, p.sy);
}

// The depth cue of a command's last vertex.
inline void depth_cue(Kestrivel::GTE::GTEState* s, bool last, int64_t n, uint32_t& flag) {
    // In a three-vertex command MAC0 and IR0 come from the third vertex alone; the earlier ones
    // leave them and their flags untouched.
    if (!last) return;
    // The sum is formed in 64 bits so that overflow can be seen before MAC0 keeps the low 32. With
    // DQA = -0x100, DQB = 0x800000 and n = 0x4000 it is 0x400000, and IR0 becomes 0x400, a quarter
    // of the full 0x1000.
    const int64_t mac0 = int64_t{s->DQA} * n + s->DQB;
    s->MAC[0] = static_cast<int32_t>(mac0);
    // On overflow IR0 follows the sign of the full sum, not that of the truncated MAC0, so a large
    // positive sum gives 0x1000 and a large negative one 0.
    if (mac0 >= (int64_t{1} << 31)) {
        flag |= (1u << 16) | (1u << 12);
        s->IR[0] = 0x1000;
    } else if (mac0 < -(int64_t{1} << 31)) {
        flag |= (1u << 15) | (1u << 12);
        s->IR[0] = 0;
    } else {
        const int64_t ir0 = mac0 >> 12;
        if (ir0 < 0 || ir0 > 0x1000) flag |= 1u << 12;
        s->IR[0] = static_cast<int16_t>(ir0 < 0 ? 0 : ir0 > 0x1000 ? 0x1000 : ir0);
    }
}

}  // namespace

namespace Kestrivel::GTE {

namespace {

// The reciprocal's table, 0-255 and the extra entry 256.
constexpr auto kDivTable = [] {
    std::array<uint8_t, 257> t{};
    for (int i = 0; i <= 256; ++i) {
        // Entry 0 is (0x400 + 1) / 2 - 0x101 = 0xFF. Entry 256 works out at -1, and the clamp
        // below makes it 0 instead of letting it wrap to 0xFF.
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        t[i] = static_cast<uint8_t>(v > 0 ? v : 0);
    }
    return t;
}();

// n = H / SZ3 in 1.16 fixed point, the divide-overflow flag into flag.
inline uint32_t reciprocal(uint32_t h, uint16_t sz3, uint32_t& flag) {
    // A depth of zero meets this test for whatever h, so __builtin_clz below, undefined for zero,
    // is not reached with it. 0x1FFFF is just under 2.0 in 1.16.
    if (h >= 2u * sz3) {
        flag |= 1u << 17;
        return 0x1FFFF;
    }
    // Moves the depth's top bit to bit 15 and h by the same amount, which leaves the quotient
    // unchanged.
    const int z = __builtin_clz(static_cast<uint32_t>(sz3)) - 16;
    int64_t d = (static_cast<uint32_t>(sz3) << z) & 0xFFFF;
    // The index rounds to the nearest entry, so a normalized depth near 0xFFFF reaches 256, which
    // is why the table has 257 entries.
    const int64_t u = kDivTable[((d & 0x7FFF) + 0x40) >> 7] + 0x101;
    // These two steps refine the table's estimate, and their rounding constants and shifts are
    // part of the result. For h = 500 and sz3 = 1000: z = 6, d = 64000, u = 262, then d = 65572
    // and 67109, and n = 32768, exactly 0.5.
    d = (0x2000080 - d * u) >> 8;
    d = (0x80 + d * u) >> 8;
    const int64_t n = ((static_cast<int64_t>(h) << z) * d + 0x8000) >> 16;
    return n > 0x1FFFF ? 0x1FFFF : static_cast<uint32_t>(n);
}

}  // namespace

// ORs the overflow flag into FLAG and clears nothing, so the command must have zeroed FLAG
// beforehand.
uint32_t gte_divide(GTEState* s, uint32_t h, uint16_t sz3) {
    uint32_t flag = 0;
    const uint32_t n = reciprocal(h, sz3, flag);
    s->FLAG |= flag;
    return n;
}

// Applies the field-of-view scale to H, truncating: 3/4 of 256 gives 192. A nonzero H stays within
// 1 to 0xFFFF, so a small scale cannot turn it into 0, while an H of 0 stays 0.
uint32_t scaled_h(uint16_t h) {
    GteHostState& host = gte_host();
    if (host.h_scale_num == host.h_scale_den) return h;
    if (h == 0) return 0;
    if (psx_netplay_active()) {
        // This runs for each vertex on the full path, so the flag limits the message to one and
        // the unscaled H is used from then on.
        if (!host.netplay_fov_warned) {
            host.netplay_fov_warned = true;
            platform::log_error("fov_scale ignored while netplay is active");
        }
        return h;
    }
    const int64_t v = int64_t{host.h_scale_num} * h / host.h_scale_den;
    return static_cast<uint32_t>(v < 1 ? 1 : v > 0xFFFF ? 0xFFFF : v);
}

}  // namespace Kestrivel::GTE

namespace {

using namespace Kestrivel::GTE;

// Every switch the projection reads in its plain case for the command: no pose or extra view, no
// field-of-view scale, no widescreen or dome ratio, no dome probe and, outside a replay, no
// post-effect publication, precision tracking or geometry correction to feed. Read once a command.
[[gnu::always_inline]] inline bool plain_projection() {
    // Compared with project_vertex, the plain path has no hand-off to the trackers, so a switch
    // added there must also be tested here. In a replay the hand-off is skipped anyway, hence the
    // early true.
    const GteHostState& host = gte_host();
    if (host.projection_set) return false;
    if (host.replay_sandbox) return true;
    return !(s_postfx_projection.control.load(std::memory_order_relaxed) & 1) && !g_pgxp_active &&
           !geometry_correction_live();
}

// What the plain vertices of a command share, worked out once.
struct PlainCommand {
    int64_t t[3];  // the translation with the view offset, times 4096
    int shift;
    int32_t ir_lo;
    bool narrow;  // every row's translation with the view offset a narrow term
};

[[gnu::always_inline]] inline PlainCommand plain_command(const GteHostState& host, const GTEState* s, unsigned word) {
    PlainCommand c;
    const int64_t tr[3] = {int64_t{s->TR[0]} + host.render_view.x, int64_t{s->TR[1]} + host.render_view.y,
                           int64_t{s->TR[2]} + host.render_view.z};
    // One row that is not narrow sends the whole command down the checked path, because kNarrow is
    // chosen per command and not per row.
    c.narrow = narrow_term(tr[0]) & narrow_term(tr[1]) & narrow_term(tr[2]);
#pragma GCC unroll 3
    // The factor 4096 gives the translation the 12 fraction bits that the rotation products carry.
    for (int r = 0; r < 3; ++r) c.t[r] = tr[r] * 4096;
    c.shift = cmd_shift(word);
    c.ir_lo = ir_lo(word);
    return c;
}

// A plain vertex's results, which the command writes to the registers.
struct PlainVertex {
    // Flags are gathered per vertex, so a command can combine them and write FLAG once.
    uint32_t flag;
    int32_t mac[3];
    int16_t ir[3];
    uint16_t sz;
    int64_t n;
    ScreenPoint screen;
};

// kNarrow: the command is narrow, so no partial sum needs its 44-bit check or wrap.
template <bool kNarrow>
[[gnu::always_inline]] inline PlainVertex plain_vertex(const GTEState* s, const PlainCommand& c, const int16_t* v) {
    // Reads the registers without writing them. The callers rely on this to work out all of a
    // command's vertices before they move the FIFOs.
    PlainVertex p;
    uint32_t flag = 0;
    const int64_t x = v[0], y = v[1], z = v[2];
    int64_t A[3];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
        if constexpr (kNarrow) {
            A[r] = c.t[r] + s->RT[r][0] * x + s->RT[r][1] * y + s->RT[r][2] * z;
        } else {
            // The first two partial sums wrap to 44 bits, and the wrapped value feeds the next
            // addition. The third is flagged but left unwrapped, so the order of the three
            // additions affects both flags and result.
            int64_t a = wrap44_into(flag, r + 1, c.t[r] + s->RT[r][0] * x);
            a = wrap44_into(flag, r + 1, a + s->RT[r][1] * y);
            A[r] = a + s->RT[r][2] * z;
            flag44_into(flag, r + 1, A[r]);
        }
    }

    // MAC and IR; IR3's flag follows A_z >> 12 whatever sf and lm are.
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) p.mac[r] = mac32(A[r] >> c.shift);
#pragma GCC unroll 2
    for (int r = 0; r < 2; ++r) p.ir[r] = sat_ir_into(flag, r + 1, p.mac[r], c.ir_lo);
    p.ir[2] = static_cast<int16_t>(p.mac[2] < c.ir_lo ? c.ir_lo : p.mac[2] > 0x7FFF ? 0x7FFF : p.mac[2]);
    // With sf=0 and A_z = 0x10000, IR3 saturates to 0x7FFF while the value tested here is 16, so
    // its flag stays clear.
    const int64_t depth_z = A[2] >> 12;
    if (depth_z < -0x8000 || depth_z > 0x7FFF) flag |= 1u << 22;

    // With sf=1 the console takes the depth from the 44-bit sum as it wrapped; a narrow sum is
    // inside 44 bits already.
    const int64_t depth = kNarrow || !c.shift ? depth_z : static_cast<int64_t>(static_cast<uint64_t>(A[2]) << 20) >> 32;
    // Shifting left by 20 puts bit 43 in the sign position, and the shift right by 32 leaves the
    // wrapped sum over 4096. A sum of 2^43 thus reads as negative and gives a depth of 0, where
    // the unwrapped value would have clamped to 0xFFFF.
    if (depth < 0 || depth > 0xFFFF) flag |= 1u << 18;
    p.sz = static_cast<uint16_t>(depth < 0 ? 0 : depth > 0xFFFF ? 0xFFFF : depth);

    p.n = reciprocal(s->H, p.sz, flag);
    // The products are 64-bit because n can reach 0x1FFFF and IR -0x8000, which together exceed 32
    // bits.
    p.screen = screen_point(p.n * p.ir[0] + s->OFX, p.n * p.ir[1] + s->OFY, flag);
    p.flag = flag;
    return p;
}

// The last vertex's MAC1-3 and IR1-3, its depth cue and the command's flags.
inline void plain_finish(GTEState* s, const PlainVertex& last, uint32_t flag) {
    // Slots 1 to 3 take the rows; slot 0 of both arrays belongs to the depth cue.
    for (int r = 0; r < 3; ++r) {
        s->MAC[r + 1] = last.mac[r];
        s->IR[r + 1] = last.ir[r];
    }
    depth_cue(s, true, last.n, flag);
    s->FLAG |= flag;
}

// Writes the registers from one finished vertex: one push on each FIFO, then MAC, IR and FLAG.
template <bool kNarrow>
void plain_rtps(GTEState* s, const PlainCommand& c) {
    const PlainVertex p = plain_vertex<kNarrow>(s, c, s->V[0]);
    s->SZ[0] = s->SZ[1];
    s->SZ[1] = s->SZ[2];
    s->SZ[2] = s->SZ[3];
    s->SZ[3] = p.sz;
    s->SXY[0] = s->SXY[1];
    s->SXY[1] = s->SXY[2];
    s->SXY[2] = s->SXY[3] = p.screen.sxy;
    plain_finish(s, p, p.flag);
    g_gte_ws.gpu_ws_note_gte_sxy(p.screen.sx, p.screen.sy);
}

// The three vertices fill the FIFOs in order: SZ0 takes the SZ3 from before.
template <bool kNarrow>
void plain_rtpt(GTEState* s, const PlainCommand& c) {
    const PlainVertex p0 = plain_vertex<kNarrow>(s, c, s->V[0]);
    const PlainVertex p1 = plain_vertex<kNarrow>(s, c, s->V[1]);
    const PlainVertex p2 = plain_vertex<kNarrow>(s, c, s->V[2]);
    // The result of three single pushes: the old SZ3 moves down to slot 0 and the new depths
    // follow. It has to be copied before SZ3 is overwritten below.
    s->SZ[0] = s->SZ[3];
    s->SZ[1] = p0.sz;
    s->SZ[2] = p1.sz;
    s->SZ[3] = p2.sz;
    s->SXY[0] = p0.screen.sxy;
    s->SXY[1] = p1.screen.sxy;
    s->SXY[2] = s->SXY[3] = p2.screen.sxy;
    // Flags of the three vertices are merged, although MAC, IR and the depth cue show the third
    // one alone.
    plain_finish(s, p2, p0.flag | p1.flag | p2.flag);
    g_gte_ws.gpu_ws_note_gte_sxy(p0.screen.sx, p0.screen.sy);
    g_gte_ws.gpu_ws_note_gte_sxy(p1.screen.sx, p1.screen.sy);
    g_gte_ws.gpu_ws_note_gte_sxy(p2.screen.sx, p2.screen.sy);
}

// The projection with any of its switches on.
void project_vertex(GteHostState& host, GTEState* s, short* v, bool last, unsigned word) {
    const int shift = cmd_shift(word);
    const bool lm = cmd_lm(word);
    const bool sandbox = host.replay_sandbox;
    const GteRenderPose& pose = host.render_pose;

    // The projection mode.
    const bool projective = pose.projective && g_gte_ws.gpu_render_projective_enabled();
    const bool dbl = projective && pose.double_matrix;
    const bool rotate = host.render_rotate;

    // View-space accumulators; the third addition is not wrapped.
    const int32_t view[3] = {host.render_view.x, host.render_view.y, host.render_view.z};
    // The vertex's flags gather here and go into FLAG at its end.
    uint32_t flag = 0;
    int64_t A[3];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
        int64_t tr = s->TR[r];
        // The offset goes in here only when no extra transform follows. Otherwise that transform
        // adds its own translation after rotating, and adding it here too would count it twice.
        if (!dbl && !rotate) tr += view[r];
        int64_t a = tr * 4096;
        a = wrap44_into(flag, r + 1, a + int64_t{s->RT[r][0]} * v[0]);
        a = wrap44_into(flag, r + 1, a + int64_t{s->RT[r][1]} * v[1]);
        A[r] = a + int64_t{s->RT[r][2]} * v[2];
    }

    // Extra-view transform.
    if (dbl) {
        // B is needed because each output row reads all three inputs; writing into A directly
        // would feed transformed rows into the later ones. The translation is multiplied by 4096
        // to match A's 12 fraction bits.
        int64_t B[3];
        for (int r = 0; r < 3; ++r)
            B[r] = std::llround(pose.matrix[3 * r] * static_cast<double>(A[0]) +
                                pose.matrix[3 * r + 1] * static_cast<double>(A[1]) +
                                pose.matrix[3 * r + 2] * static_cast<double>(A[2]) + 4096.0 * pose.translation[r]);
        std::memcpy(A, B, sizeof A);
    } else if (rotate) {
        int64_t B[3];
        for (int r = 0; r < 3; ++r) {
            // A sum of over 40 bits times a 32-bit rotation term can exceed 64 bits, hence the
            // 128-bit total. The shift by 12 removes the rotation's own fraction bits before the
            // offset is added.
            const __int128 sum = static_cast<__int128>(A[0]) * pose.rotation[3 * r] +
                                 static_cast<__int128>(A[1]) * pose.rotation[3 * r + 1] +
                                 static_cast<__int128>(A[2]) * pose.rotation[3 * r + 2];
            B[r] = fit64((sum >> 12) + static_cast<__int128>(pose.view_offset[r]) * 4096);
        }
        std::memcpy(A, B, sizeof A);
    }
#pragma GCC unroll 3
    // The final range check comes after the extra view, so the flags describe the transformed sums
    // that MAC, IR and the depth are taken from.
    for (int r = 0; r < 3; ++r) flag44_into(flag, r + 1, A[r]);

    // MAC and IR; IR3's flag follows A_z >> 12 whatever sf and lm are.
    mac_ir_into(s, flag, 1, A[0], shift, lm);
    mac_ir_into(s, flag, 2, A[1], shift, lm);
    const int32_t mac3 = mac32(A[2] >> shift);
    s->MAC[3] = mac3;
    const int32_t ir3_lo = lm ? 0 : -0x8000;
    s->IR[3] = static_cast<int16_t>(mac3 < ir3_lo ? ir3_lo : mac3 > 0x7FFF ? 0x7FFF : mac3);
    const int64_t z = A[2] >> 12;
    if (z < -0x8000 || z > 0x7FFF) flag |= 1u << 22;

    // Depth FIFO. With sf=1 the console takes the depth from the 44-bit sum as it wrapped.
    const int64_t depth = shift ? static_cast<int64_t>(static_cast<uint64_t>(A[2]) << 20) >> 32 : z;
    s->SZ[0] = s->SZ[1];
    s->SZ[1] = s->SZ[2];
    s->SZ[2] = s->SZ[3];
    if (depth < 0 || depth > 0xFFFF) flag |= 1u << 18;
    s->SZ[3] = static_cast<uint16_t>(depth < 0 ? 0 : depth > 0xFFFF ? 0xFFFF : depth);
    const int sz3 = s->SZ[3];

    // Reciprocal.
    const uint32_t hs = scaled_h(s->H);
    const int64_t n = gte_divide(s, hs, s->SZ[3]);

    // Widescreen ratio of the horizontal product.
    int64_t rnum = 1, rden = 1;
    bool squeezed = false;
    const bool far = sz3 >= host.ws_far_threshold;
    // Gives far vertices the dome ratio and leaves near ones as they are. The counted argument
    // says the caller has already recorded the depth, so a vertex enters the statistics once.
    auto dome_rule = [&](bool counted) {
        if (!dome_ratio_active() || g_gte_ws.gpu_ws_present_native_43()) return;
        if (!counted) count_depth(sz3, far);
        if (far) {
            rnum = host.ws_dome_num;
            rden = host.ws_dome_den;
        }
    };
    if (host.ws_xnum != host.ws_xden) {
        const bool squeeze = !g_gte_ws.gpu_ws_present_native_43();
        // The return address is 8 past the call instruction, because of the delay slot, and the
        // mask drops the segment bits. A return to 0x80012348 is looked up as 0x00012340, the form
        // gte_ws_configure_dome_sites stores.
        if (host.ws_dome_call_sites_n > 0 && in_dome_sites((caller_ra() - 8) & 0x1FFFFFFF)) {
            dome_rule(false);
        } else if (squeeze) {
            if (!host.ws_suppress) {
                rnum = host.ws_xnum, rden = host.ws_xden, squeezed = true;
            } else {
                count_depth(sz3, far);
                if (!far)
                    rnum = host.ws_xnum, rden = host.ws_xden, squeezed = true;
                else if (host.ws_dome_on)
                    dome_rule(true);
            }
        } else {
            dome_rule(false);
        }
    } else {
        dome_rule(false);
    }
    // Multiplying before dividing keeps the fraction. At 3/4, a product of 50 pixels, 3276800,
    // becomes 2457600, which is 37.5 pixels.
    const int64_t px_product = n * s->IR[1] * rnum / rden;

    // Dome probe and post-effect publication.
    if (!sandbox) {
        // The probe stores the return address unchanged, so its sites are 8 above the call
        // addresses that in_dome_sites compares and keep their segment bits.
        if (host.dome_probe_on && sz3 >= host.dome_probe_thr) probe_note(caller_ra(), sz3);
        publish_projection(s);
    }

    // 9-10. Screen position in 16.16.
    int64_t X = px_product + s->OFX;
    int64_t Y = n * s->IR[2] + s->OFY;
    bool pose_projected = false;
    // The pose replaces the X and Y above, widescreen ratio included, with its own scales and
    // offsets. A zero depth keeps the earlier position, since it would divide by zero here.
    if (pose.projective && sz3 != 0) {
        int64_t qx = int64_t{pose.scale_x} * s->IR[1] / sz3;
        int64_t qy = int64_t{pose.scale_y} * s->IR[2] / sz3;
        // A focal divisor of 0 means the pose's scales are used as they are. Otherwise they are
        // scaled by hs over the divisor: 300 over 400 gives three quarters.
        if (pose.focal_divisor != 0) {
            qx = qx * hs / pose.focal_divisor;
            qy = qy * hs / pose.focal_divisor;
        }
        X = int64_t{s->OFX} + pose.screen_offset_x + qx;
        Y = int64_t{s->OFY} + pose.screen_offset_y + qy;
        pose_projected = true;
    }
    const double f = pose.focal_divisor != 0 ? static_cast<double>(hs) / pose.focal_divisor : 1.0;
    // Recomputes the position from the unrounded sums. It needs a depth of at least 1.0 (4096 in
    // A), sf=1 and lm=0; with other settings IR has a different scale or its negatives cut to 0,
    // and the sums would not match it.
    if (projective && A[2] > 4095 && shift == 12 && !lm) {
        const double az = static_cast<double>(A[2]);
        X = std::llround(pose.scale_x * static_cast<double>(A[0]) / az * f) + s->OFX + pose.screen_offset_x;
        Y = std::llround(pose.scale_y * static_cast<double>(A[1]) / az * f) + s->OFY + pose.screen_offset_y;
    }

    // From here SXY[2] holds this vertex's word, which the precision hand-off below pairs with the
    // finer position.
    project_screen(s, X, Y, flag);

    // 12-13. Precision hand-off.
    if (!sandbox) {
        const int32_t xc = clamp_precise(X), yc = clamp_precise(Y);
        const uint16_t z16 = s->SZ[3];
        const uint32_t sxy = s->SXY[2];
        if (pose_projected) {
            pgxp_gte_push_sxy(xc, yc, z16, sxy);
        } else if (pgxp_preserve_projection() && pgxp_active()) {
            int32_t px = 0;
            float rec[4] = {};
            const int r = pgxp_project_precise(A[0], A[1], A[2], shift, s->IR[1], s->IR[2], sz3, hs, s->OFX, s->OFY,
                                               rnum, rden, &px, rec);
            // The precise Y comes back as raw integer bits in the first float of rec, so it is
            // copied out bitwise and not converted.
            int32_t py;
            std::memcpy(&py, &rec[0], sizeof py);
            // Result 2 is taken as it is, and result 1 needs pgxp_ppp_accept to match it with the
            // screen word. In the remaining cases the position computed above is pushed, so a
            // vertex gets one push whichever branch runs.
            if (r == 2) {
                pgxp_gte_push_sxy(px, py, z16, sxy);
                pgxp_gte_mark_unclamped(static_cast<uint32_t>(A[2] >> 12));
            } else if (r == 1 && pgxp_ppp_accept(px, py, sxy)) {
                pgxp_gte_push_sxy(px, py, z16, sxy);
            } else {
                pgxp_gte_push_sxy(xc, yc, z16, sxy);
            }
        } else {
            pgxp_gte_push_sxy(xc, yc, z16, sxy);
        }

        bool have_rec = false;
        float rec[4];
        const bool tracking = pgxp_projection_tracking() && shift == 12 && !lm;
        if (!pose_projected && tracking) {
            // k repeats the ratio chosen for px_product, so the record's X agrees with the screen
            // position.
            double k = 1.0;
            if (squeezed)
                k = static_cast<double>(host.ws_xnum) / host.ws_xden;
            else if (dome_ratio_active() && !g_gte_ws.gpu_ws_present_native_43() && far)
                k = static_cast<double>(host.ws_dome_num) / static_cast<double>(host.ws_dome_den);
            const double zr = static_cast<double>(A[2] >> 12);
            // The record holds screen X and Y multiplied by depth, then the depth itself, so
            // dividing by the third value gives the position back.
            rec[0] = static_cast<float>(s->OFX / 65536.0 * zr + s->MAC[1] * static_cast<double>(hs) * k);
            rec[1] = static_cast<float>(s->OFY / 65536.0 * zr + s->MAC[2] * static_cast<double>(hs));
            rec[2] = static_cast<float>(zr);
            // Half of hs is the depth at and below which the reciprocal saturates, since it
            // overflows when h >= 2 * sz3.
            rec[3] = static_cast<float>(hs / 2.0);
            have_rec = true;
        }
        // Runs second so that it replaces the record above when both conditions hold, as they can
        // at zero depth. It keeps the depth's fraction, and its limit of 1.0 matches the A[2] >
        // 4095 test.
        if (projective && tracking) {
            const double zr = static_cast<double>(A[2]) / 4096.0;
            rec[0] = static_cast<float>((pose.screen_offset_x + static_cast<double>(s->OFX)) / 65536.0 * zr +
                                        f * (pose.scale_x / 65536.0) * static_cast<double>(A[0]) / 4096.0);
            rec[1] = static_cast<float>((pose.screen_offset_y + static_cast<double>(s->OFY)) / 65536.0 * zr +
                                        f * (pose.scale_y / 65536.0) * static_cast<double>(A[1]) / 4096.0);
            rec[2] = static_cast<float>(zr);
            rec[3] = 1.0f;
            have_rec = true;
        }
        if (have_rec) pgxp_gte_set_projection(rec);
        geometry_correction_note(sxy, X, Y, z16);
    }

    // n follows the scaled distance, so a field-of-view scale also shifts the depth cue.
    depth_cue(s, last, n, flag);
    s->FLAG |= flag;
}

}  // namespace

namespace Kestrivel::GTE {

// Projects one vertex over the full path. It neither clears FLAG nor runs flag_summary, which is
// left to the caller.
void gte_rtps_internal(GTEState* s, short* v, bool last, unsigned word) {
    project_vertex(gte_host(), s, v, last, word);
}

void gte_rtps(GTEState* s, unsigned word) {
    GteHostState& host = gte_host();
    // Both paths OR their flags into FLAG, so it has to start at zero, and flag_summary has to
    // come after the last vertex.
    s->FLAG = 0;
    if (plain_projection()) {
        const PlainCommand c = plain_command(host, s, word);
        if (c.narrow)
            plain_rtps<true>(s, c);
        else
            plain_rtps<false>(s, c);
    } else {
        project_vertex(host, s, s->V[0], true, word);
    }
    flag_summary(s);
}

void gte_rtpt(GTEState* s, unsigned word) {
    GteHostState& host = gte_host();
    s->FLAG = 0;
    if (plain_projection()) {
        const PlainCommand c = plain_command(host, s, word);
        if (c.narrow)
            plain_rtpt<true>(s, c);
        else
            plain_rtpt<false>(s, c);
    } else {
        // Each call pushes once on the FIFOs, so the vertex order sets the slots. The last
        // argument is true for the third alone, which then supplies the depth cue.
        project_vertex(host, s, s->V[0], false, word);
        project_vertex(host, s, s->V[1], false, word);
        project_vertex(host, s, s->V[2], true, word);
    }
    flag_summary(s);
}

}  // namespace Kestrivel::GTE

void gte_render_pose_set(const GteRenderPose* pose) {
    GteHostState& host = gte_host();
    // A null pose restores the defaults, unlike gte_render_view_set, which ignores null.
    if (pose)
        host.render_pose = *pose;
    else
        host.render_pose = GteRenderPose{};
    // An all-zero matrix is not the identity, so the size test keeps a zeroed pose from switching
    // the rotation on. This must be worked out before note_projection_settings reads it.
    host.render_rotate = host.render_pose.size != 0 && !is_identity(host.render_pose.rotation);
    host.render_view = {host.render_pose.view_offset[0], host.render_pose.view_offset[1],
                        host.render_pose.view_offset[2]};
    note_projection_settings();
}

void gte_render_pose_get(GteRenderPose* pose) {
    GteHostState& host = gte_host();
    if (pose) *pose = host.render_pose;
}

void gte_render_view_set(const GteRenderView* view) {
    GteHostState& host = gte_host();
    if (!view) return;
    host.render_view = *view;
    // The offset is kept in two places: the plain sums read render_view, and the rotation reads
    // the pose's view_offset. Both must change together. projection_set doesn't depend on the
    // offset, so it needs no refresh.
    host.render_pose.view_offset[0] = view->x;
    host.render_pose.view_offset[1] = view->y;
    host.render_pose.view_offset[2] = view->z;
}

void gte_render_view_get(GteRenderView* view) {
    GteHostState& host = gte_host();
    if (view) *view = host.render_view;
}

int gte_ws_set_suppress(int on) {
    GteHostState& host = gte_host();
    host.ws_suppress = on != 0;
    return host.ws_suppress;
}

void gte_ws_set_far_threshold(int sz) { gte_host().ws_far_threshold = sz; }
int gte_ws_get_far_threshold() { return gte_host().ws_far_threshold; }

// Reading resets the statistics, even through null pointers, so a call covers the vertices since
// the one before. With no samples the minimum is reported as 0, not as its starting value
// 0x7FFFFFFF.
void gte_ws_get_sz_stats(int* min, int* max, int* count, int* far) {
    GteHostState& host = gte_host();
    if (min) *min = host.ws_sz_n == 0 ? 0 : host.ws_sz_min;
    if (max) *max = host.ws_sz_max;
    if (count) *count = host.ws_sz_n;
    if (far) *far = host.ws_sz_far;
    host.ws_sz_min = 0x7FFFFFFF;
    host.ws_sz_max = host.ws_sz_n = host.ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int num, int den) {
    GteHostState& host = gte_host();
    host.ws_dome_on = on != 0;
    // Compares the display with 4:3 without dividing. 16:9 gives wide = 48 and tall = 36, so far
    // vertices are widened by 48/36, the inverse of the 3/4 squeeze. A display of 4:3 or narrower,
    // or a zero or negative size, gives 1/1.
    const int64_t wide = 3 * int64_t{num}, tall = 4 * int64_t{den};
    if (tall > 0 && tall < wide) {
        host.ws_dome_num = wide;
        host.ws_dome_den = tall;
    } else {
        host.ws_dome_num = host.ws_dome_den = 1;
    }
    note_projection_settings();
}

// Replaces the whole list; a null list or a count below 1 empties it. Entries past 32 are dropped,
// and the mask lets an address match whichever segment it was given in.
void gte_ws_configure_dome_sites(const unsigned* sites, int count) {
    GteHostState& host = gte_host();
    if (count < 0 || !sites) count = 0;
    if (count > 32) count = 32;
    for (int i = 0; i < count; ++i) host.ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFF;
    host.ws_dome_call_sites_n = count;
}

void gte_dome_probe(int on, int threshold) {
    GteHostState& host = gte_host();
    host.dome_probe_on = on != 0;
    // A threshold of 0 or less keeps the previous one.
    if (threshold > 0) host.dome_probe_thr = threshold;
    // Switching on starts from an empty table, while switching off keeps the entries so they can
    // still be dumped.
    if (host.dome_probe_on)
        for (auto& e : host.dome_probe) e = {};
    note_projection_settings();
}

// Fills the arrays with the used entries packed from index 0 and returns how many there were, up
// to capacity. Null arrays are skipped, and the table is left as it was.
int gte_dome_probe_dump(int* sites, int* counts, int* max_sz, int capacity) {
    GteHostState& host = gte_host();
    int n = 0;
    for (const auto& e : host.dome_probe) {
        if (n >= capacity) break;
        if (e.count == 0) continue;
        if (sites) sites[n] = static_cast<int>(e.site);
        if (counts) counts[n] = e.count;
        if (max_sz) max_sz[n] = e.max_sz;
        ++n;
    }
    return n;
}

void gte_postfx_projection_enable(int on) {
    PostfxPublication& p = s_postfx_projection;
    const uint32_t want = on != 0;
    const uint32_t word = p.control.load(std::memory_order_relaxed);
    // Asking for the current state changes nothing, so the generation doesn't move and published
    // values stay valid.
    if ((word & 1) == want) return;
    p.control.store(((word + 2) & ~1u) | want, std::memory_order_release);
}

// Returns 1 with a consistent set of values, or 0 with *out untouched: when publication is off,
// when nothing has been published since it was switched on, or when three attempts fail.
int gte_postfx_projection_read(GtePostfxProjection* out) {
    PostfxPublication& p = s_postfx_projection;
    if (!out) return 0;
    const uint32_t control = p.control.load(std::memory_order_acquire);
    if (!(control & 1)) return 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t seq = p.seq.load(std::memory_order_acquire);
        if (seq & 1) continue;
        const uint32_t published = p.pub_control.load(std::memory_order_relaxed);
        const GtePostfxProjection value{p.pub_h.load(std::memory_order_relaxed),
                                        p.pub_ofx.load(std::memory_order_relaxed),
                                        p.pub_ofy.load(std::memory_order_relaxed)};
        // The fence keeps the value loads ahead of the second look at seq. An unchanged even
        // number then shows that no write overlapped them.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (p.seq.load(std::memory_order_relaxed) != seq) continue;
        // Rejects values from an earlier generation, and a switch made during the read. Values
        // published under word 3 are refused once control is 7.
        if (published != control || p.control.load(std::memory_order_acquire) != control) continue;
        *out = value;
        return 1;
    }
    return 0;
}

void gte_set_fov_scale(int num, int den) {
    GteHostState& host = gte_host();
    // A zero or negative term resets the scale to 1/1, which scaled_h treats as off.
    if (num > 0 && den > 0) {
        host.h_scale_num = num;
        host.h_scale_den = den;
    } else {
        host.h_scale_num = host.h_scale_den = 1;
    }
    note_projection_settings();
}

namespace {
void set_display_aspect(GteHostState& host, int num, int den) {
    if (num <= 0 || den <= 0) {
        host.ws_xnum = host.ws_xden = 1;
        return;
    }
    // The squeeze is 4:3 divided by the display's aspect. 16:9 gives 36/48, reduced to 3/4, and
    // 4:3 gives 1/1, which is off. A narrower display gives a ratio above one: 1:1 becomes 4/3.
    int64_t a = 4 * int64_t{den}, b = 3 * int64_t{num};
    int64_t x = a, y = b;
    // Euclid's algorithm leaves the greatest common divisor in x. Both terms start positive, so x
    // is at least 1 and the divisions below are defined.
    while (y != 0) {
        const int64_t t = x % y;
        x = y;
        y = t;
    }
    if (a / x > INT32_MAX || b / x > INT32_MAX) {
        host.ws_xnum = host.ws_xden = 1;  // not representable: leave the squeeze off
        return;
    }
    host.ws_xnum = static_cast<int>(a / x);
    host.ws_xden = static_cast<int>(b / x);
}
}  // namespace

// The helper changes the ratio alone; projection_set is refreshed here, after both of its terms
// are in place.
void gte_set_display_aspect(int num, int den) {
    set_display_aspect(gte_host(), num, den);
    note_projection_settings();
}
