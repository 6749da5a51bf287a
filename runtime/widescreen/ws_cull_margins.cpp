// Cull margins and the widened tests at cull sites. Every test computes the margin afresh, so it
// follows resolution changes, split screens and the frame's 4:3 decision at once.
#include <climits>

#include "psx/gte.h"
#include "psx/widescreen_sites.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_site_tables.h"

namespace {

// Saturates a 64-bit result instead of letting the narrowing cast wrap; the scaling functions
// below multiply in 64 bits and finish here.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v)); }

// Rounds num / den to nearest with halves away from zero; den > 0.
int64_t div_round(int64_t num, int64_t den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }

// Reads the low half as a signed value, so 0xFFFF becomes -1 and the upper bits are ignored.
int32_t sext16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFFu); }

}  // namespace

// Converts a margin measured against half width h to half width 160, rounding a non-negative m to
// nearest: m = 60 at h = 256 gives (9600 + 128) / 256 = 38. A non-positive h returns m and avoids
// the division.
int ws_margin_to_160(int m, int h) {
    if (h == 160 || h <= 0) return m;
    return static_cast<int>((static_cast<int64_t>(m) * 160 + h / 2) / h);
}

int ws_cull_half_width() {
    int h = 0, e = 0;
    // A local layout takes precedence over the display registers. Here, as below, a width of 63 or
    // less yields 160 rather than its half.
    if (ws_local_layout(&h, &e)) return h <= 63 ? 160 : h / 2;
    const WsDisplayRegs r = ws_display_regs();
    if (r.range_empty) return r.nominal / 2;
    return (r.width == 0 || r.width <= 63) ? 160 : r.width / 2;
}

// The checks run in priority order: a local-view-only setup outside its scope gives 0 even with an
// override, and an override of 0 still beats the mode.
int psx_ws_x_margin() {
    if (ws_local_view_only && !ws_local_view_scope) return 0;
    if (ws_margin_override >= 0) return ws_margin_override;
    if (ws_mode == 2) {
        if (!ws_aspect_wider_than_43()) return 0;
        int m = ws_nw_configured_offset();
        if (ws_view_manual || ws_view_camera_addr) m *= 2;
        return m + ws_cull_guard_pixels;
    }
    if (ws_xnum == ws_xden) return 0;
    if (ws_mode == 1 && (ws_scene_vetoed() || gpu_ws_present_native_43())) return 0;
    const int h = ws_cull_half_width();
    // Rounds the extra half width to nearest before adding the guard: 3/4 with h = 160 gives (160
    // + 1) / 3 = 53.
    return ((ws_xden - ws_xnum) * h + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

int psx_ws_activation_margin() {
    // The guard is added only to a positive margin, so an unwidened frame keeps an activation
    // margin of 0.
    const int m = psx_ws_x_margin();
    return m < 1 ? 0 : m + ws_activation_guard_pixels;
}

int psx_ws_x_margin_320() {
    const int m = psx_ws_x_margin();
    int ref;
    int h = 0, e = 0;
    if (ws_local_layout(&h, &e)) {
        ref = h;
    } else {
        const WsDisplayRegs r = ws_display_regs();
        if (r.range_empty) {
            ref = r.nominal;
        } else {
            if (r.width == 0) return m;
            ref = r.width;
        }
    }
    // A reference half width of 160 needs no conversion. Otherwise the margin is scaled by 160 /
    // half, so m = 80 at a 512-wide reference becomes 50.
    if (ref <= 63 || ref / 2 == 160) return m;
    const int64_t half = ref / 2;
    return static_cast<int>((static_cast<int64_t>(m) * 160 + half / 2) / half);
}

int gpu_ws_precise_nclip_enabled() { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0 ? 1 : 0; }

// ---- direct tests ----

int psx_ws_cull_slti(int32_t v, int32_t imm) { return v < imm + psx_ws_x_margin() ? 1 : 0; }

int psx_ws_cull_slti_lower(int32_t v, int32_t imm) {
    // The immediate is sign-extended and the left bound moves outward: 0xFFF0 with margin 53 tests
    // v < -69.
    return v < sext16(static_cast<uint32_t>(imm)) - psx_ws_x_margin();
}

int psx_ws_cull_sltiu(uint32_t v, uint32_t imm) {
    const uint32_t m = static_cast<uint32_t>(psx_ws_x_margin());
    const uint32_t x = static_cast<uint32_t>(sext16(v));
    // One unsigned compare covers -m <= x < imm + m. With m = 53 and imm = 320, x = -10 gives 43 <
    // 426 and passes, while x = -54 wraps to a huge value and fails.
    return x + m < imm + 2 * m ? 1 : 0;
}

int psx_ws_cull_vxrange(uint32_t v, uint32_t imm) {
    const uint32_t m = static_cast<uint32_t>(psx_ws_x_margin());
    const uint32_t i = static_cast<uint32_t>(sext16(imm));
    return (v & 0xFFFFu) + m < i + 2 * m ? 1 : 0;
}

int psx_ws_cull_bltz(int32_t v) { return v < -psx_ws_x_margin() ? 1 : 0; }
int psx_ws_cull_bgez(int32_t v) { return v >= -psx_ws_x_margin() ? 1 : 0; }

int32_t psx_ws_screen_x_bound(int32_t v) {
    const int m = psx_ws_x_margin();
    return v < 0 ? v - m : (v > 0 ? v + m : 0);
}

int psx_ws_cull_bltz_hi(int32_t v) {
    const int m = psx_ws_x_margin();
    // The coordinate sits in the upper half of v, so the margin is shifted up by 16. Working in 64
    // bits keeps a large margin from overflowing.
    const int64_t bound = -(static_cast<int64_t>(m > 0 ? m : 0) << 16);
    return v < bound ? 1 : 0;
}

// ---- tests that widen only with a margin ----

int psx_ws_cull_sltu_band(uint32_t a, uint32_t b) {
    const int m = psx_ws_x_margin();
    // Without a margin the full words are compared unsigned. With one, the low half of a is read
    // as signed and accepted from -4 * m up to, but not including, b.
    if (m <= 0) return a < b ? 1 : 0;
    const int32_t x = sext16(a);
    return x < static_cast<int32_t>(b) && x >= -4 * m ? 1 : 0;
}

uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return imm << 16;
    const int32_t x = sext16(imm);
    // Both signs move away from zero, and zero itself stays put: 320 becomes 373 with margin 53.
    const int32_t w = x > 0 ? x + m : (x < 0 ? x - m : 0);
    return static_cast<uint32_t>(w) << 16;
}

uint32_t psx_ws_cull_sxy_and(uint32_t mask, uint32_t sxy) {
    uint32_t r = mask & sxy;
    const int m = psx_ws_x_margin();
    // Bit 15 is the sign of the packed X. Clearing it for X down to -m hides a slightly negative X
    // from the caller's sign test; the Y bits stay as masked.
    if (m > 0 && (r & 0x8000u) && sext16(sxy) >= -m) r &= ~0x8000u;
    return r;
}

int32_t psx_ws_clip_edge_x(int32_t v, int32_t width) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return v;
    // Only values exactly on the left or right edge move; interior clip positions pass through
    // unchanged.
    if (v == 0) return -m;
    if (v == width) return width + m;
    return v;
}

int32_t psx_ws_xclip_bound(int32_t v) { return psx_ws_x_margin() > 0 ? INT32_MAX : v; }

int32_t psx_ws_depth_bound(int32_t b) {
    if (psx_ws_x_margin() <= 0 || 4 * ws_cfg_den <= 0) return b;
    // Scales by the configured aspect over 4:3. At 16:9 a bound of 3000 becomes 3000 * 48 / 36 =
    // 4000. The check above also keeps the divisor positive, as div_round requires.
    return clamp32(div_round(static_cast<int64_t>(b) * 3 * ws_cfg_num, 4 * static_cast<int64_t>(ws_cfg_den)));
}

int32_t psx_ws_plane_nx(int32_t nx) {
    if (psx_ws_x_margin() <= 0) return nx;
    int h = 0, e = 0;
    if (ws_local_layout(&h, &e)) {
        // A local view shrinks nx by native width over widened width, with the latter rounded down
        // to even; the configured aspect is used only when there is no local layout.
        const int wide = (h + e) & ~1;
        return wide > 0 ? clamp32(static_cast<int64_t>(nx) * h / wide) : nx;
    }
    if (3 * ws_cfg_num <= 0) return nx;
    return clamp32(div_round(static_cast<int64_t>(nx) * 4 * ws_cfg_den, 3 * static_cast<int64_t>(ws_cfg_num)));
}

int32_t psx_ws_player_x_bound(int32_t b) {
    const int m = psx_ws_x_margin_320();
    if (m <= 0) return b;
    return clamp32((2 * static_cast<int64_t>(m) + 320) * b / 320);
}

int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent) {
    const int m = psx_ws_x_margin_320();
    if (m <= 0 || half_extent <= 0) return v;
    return clamp32(static_cast<int64_t>(v) * (half_extent + m) / half_extent);
}

int psx_ws_cull_keep_result(int result, int keep) { return psx_ws_x_margin() > 0 ? (keep != 0 ? 1 : 0) : result; }

int psx_ws_masked_reject(uint32_t value, uint32_t mask) {
    return psx_ws_x_margin() > 0 ? ((value & mask) != 0 ? 1 : 0) : (value != 0 ? 1 : 0);
}

// ---- structured sites ----

int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, uint32_t value, int result) {
    const WsMaskedRejectRecord* r = ws_find_masked_reject(pc, insn);
    // An unlisted site, or a zero margin, keeps the result the caller already computed.
    if (!r || psx_ws_x_margin() <= 0) return result;
    return (value & r->reject_mask) != 0 ? 1 : 0;
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, int result, int* out) {
    const WsCullKeepRecord* r = ws_find_cull_keep(pc, insn);
    if (!r) return 0;
    // The return value says whether the site is listed; the comparison result travels separately
    // through out, which may be null.
    if (out) *out = psx_ws_x_margin() > 0 ? r->result : result;
    return 1;
}

int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, int* out) {
    if (!ws_find_packed_x(pc, insn)) return 0;
    if (!out) return 1;
    const int m = psx_ws_x_margin();
    // Only operands with empty low halves qualify as packed X values; other pairs fall through to
    // the plain unsigned compare.
    if (m > 0 && (rs & 0xFFFFu) == 0 && (rt & 0xFFFFu) == 0) {
        // Without this exit a zero width would widen to 2 * m and start accepting values.
        if (rt == 0) {
            *out = 0;
            return 1;
        }
        if (rt <= 0x0400FFFFu) {
            const int64_t x = static_cast<int16_t>(rs >> 16), w = static_cast<int16_t>(rt >> 16);
            *out = static_cast<uint64_t>(x + m) < static_cast<uint64_t>(w + 2 * m) ? 1 : 0;
            return 1;
        }
    }
    *out = rs < rt ? 1 : 0;
    return 1;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, int32_t rs, int32_t rt, int* out) {
    const WsCullScaleRecord* r = ws_find_cull_scale(pc, insn);
    if (!r) return 0;
    if (!out) return 1;
    // The site's half extent is applied to a margin normalised to half width 160, whatever the
    // current display width.
    const int m160 = ws_margin_to_160(psx_ws_x_margin(), ws_cull_half_width());
    const int e = r->half_extent;
    if (m160 > 0 && e > 0) {
        // The reference changes the local copy of the chosen operand, so the compare below sees
        // the scaled value. Function code 0x2A compares signed, others unsigned.
        int32_t& operand = r->operand == 0 ? rs : rt;
        operand = clamp32(static_cast<int64_t>(m160 + e) * operand / e);
    }
    *out =
        (insn & 0x3Fu) == 0x2Au ? (rs < rt ? 1 : 0) : (static_cast<uint32_t>(rs) < static_cast<uint32_t>(rt) ? 1 : 0);
    return 1;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t nclip, int taken) {
    if (psx_ws_x_margin() <= 0 || !ws_precise_nclip_cfg) return taken;
    if (ws_nclip_zero_site_match(pc, insn)) {
        // A zero nclip that the precise check finds positive forces the branch to be not taken.
        if (nclip == 0 && gte_nclip_zero_positive(0, pc)) {
            ws_nclip_rescues++;
            return 0;
        }
        return taken;
    }
    int previous = 0;
    if (!ws_nclip_site_match(pc, insn, &previous)) return taken;
    int s = 0;
    const int known = previous ? gte_nclip_native_wide_previous_sign(nclip, &s) : gte_nclip_native_wide_sign(nclip, &s);
    if (!known) return taken;
    int decision;
    // Repeats the MIPS branch on the precise sign: opcode 6 is blez, 7 is bgtz, and otherwise bit
    // 16 separates bgez from bltz.
    switch (insn >> 26) {
        case 6: decision = s <= 0; break;
        case 7: decision = s > 0; break;
        default: decision = (insn & (1u << 16)) ? s >= 0 : s < 0; break;
    }
    if (decision != (taken != 0)) ws_nclip_rescues++;
    return decision;
}

// ---- automatic screen-X cull detection ----

int psx_ws_auto_cull_on() { return ws_auto_cull_on_cfg; }

namespace {
bool is_slti_or_sltiu(uint32_t w) { return (w >> 26) == 10 || (w >> 26) == 11; }
bool width_compare(uint32_t w) { return is_slti_or_sltiu(w) && psx_ws_is_cull_w_imm(w & 0xFFFFu); }
}  // namespace

// Requires a width and a height immediate somewhere in the function, in either order; one kind
// alone is not enough. An immediate matching both counts as width.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
    bool width = false, height = false;
    for (int i = 0; i < count; i++) {
        if (!is_slti_or_sltiu(words[i])) continue;
        const uint32_t imm = words[i] & 0xFFFFu;
        if (psx_ws_is_cull_w_imm(imm))
            width = true;
        else if (ws_is_cull_h_imm(imm))
            height = true;
        if (width && height) return 1;
    }
    return 0;
}

int psx_ws_cull_bltz_at(const uint32_t* words, int count, int i) {
    if (i < 0 || i >= count || (words[i] & 0xFC1F0000u) != 0x04000000u) return 0;
    // The word after the branch is its delay slot; a width compare there already settles the
    // match.
    if (i + 1 < count && width_compare(words[i + 1])) return 1;
    if (i <= 0) return 0;
    const uint32_t add = words[i - 1];
    const uint32_t bltz_rs = (words[i] >> 21) & 31;
    if ((add >> 26) != 0 || (add & 0x3F) != 0x21 || ((add >> 11) & 31) != bltz_rs) return 0;
    const uint32_t srcs = add & 0x03FF0000u;
    // Looks for the pair a + b < 0 and a - b < width: the addu feeding the branch must share both
    // source fields, in the same order, with a subu in the next four words, and a width compare
    // must follow that within two words.
    for (int p = i + 1; p <= i + 4 && p < count; p++) {
        const uint32_t w = words[p];
        if ((w >> 26) != 0 || (w & 0x3F) != 0x23 || (w & 0x03FF0000u) != srcs) continue;
        if ((p + 1 < count && width_compare(words[p + 1])) || (p + 2 < count && width_compare(words[p + 2]))) return 1;
    }
    return 0;
}
