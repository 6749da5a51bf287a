// Where precise coordinates are born and cross between the GTE and the CPU: the SXY FIFO shadow,
// COP2 transfers, MVMVA's unrounded arithmetic, precise NCLIP and the GTE's stores to memory.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/pgxp/pgxp_internal.h"

using namespace pgxp;

namespace {

// Keeps a fixed-point shadow beside the GTE data and control registers and moves it along as words
// pass between GTE, CPU registers and memory. A projected vertex enters at SXY2, ages through the
// FIFO slots, and leaves through a register move, a store or a query. Before a shadow counts as
// precise it must be current and, at most points of use, still match the integer word the hardware
// holds; otherwise the plain integer stands in. MVMVA also keeps unrounded doubles for IR and MAC,
// held in a separate scalar bank with its own word and generation.
constexpr unsigned kSxy0 = 12, kSxy2 = 14, kSxyP = 15;
constexpr unsigned kBase[3] = {0, 8, 16};

// SXYP reads back as SXY2, so slot 15 duplicates slot 14. The whole entry is copied, so call this
// after the last field change.
void mirror_sxy2() {
    Tracker& t = tracker();
    t.gte[kSxyP] = t.gte[kSxy2];
}

// True when sign-extending the low half rebuilds the word: 0xFFFF8000 passes, 0x00008000 does not.
bool fits_s16(uint32_t v) { return v == static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// One matrix element or vector half from a register shadow: the precise number when it agrees.
double precise_half(const PGXPValue& s, bool high, int16_t e, bool* used) {
    const uint16_t valid = high ? PGXP_Y : PGXP_X;
    const uint16_t wide = high ? PGXP_Y_WIDE : PGXP_X_WIDE;
    const uint32_t half = high ? s.value >> 16 : s.value & 0xFFFF;
    if (!current(s) || !(s.flags & valid) || half != static_cast<uint16_t>(e)) return e;
    const int32_t coord = high ? s.y16 : s.x16;
    const double c = coord / 65536.0;
    // A narrow coordinate must floor to e; a wide one may sit above e - 1 and below e + 2. With e
    // = 5, 5.75 passes either way but 6.25 needs the wide flag.
    const bool ok = (s.flags & wide) ? (c - e > -1.0 && c - e < 2.0) : (coord >> 16) == e;
    if (!ok) return e;
    *used = true;
    return c;
}

// Puts IR1-3 and MAC1-3 back to plain integers and retires their scalars. IR may be the input
// vector, so operands have to be read before this runs.
void mvmva_reset(const PGXPMvmva* rec) {
    Tracker& t = tracker();
    for (int j = 0; j < 3; ++j) {
        make_plain(t.gte[9 + j], rec->ir[j]);
        make_plain(t.gte[25 + j], static_cast<uint32_t>(rec->mac[j]));
        t.gte_s[9 + j].gen = 0;
        t.gte_s[25 + j].gen = 0;
    }
}

// Decodes the transfer and moves the shadow the same way. Cases that cannot touch SXY return
// early; MTC2 and LWC2 fall through to the SXY2/SXYP sync with their target in rd.
void track_cop2(uint32_t word, uint32_t value, uint32_t addr) {
    Tracker& t = tracker();
    const unsigned op = word >> 26;
    const unsigned rt = (word >> 16) & 31;
    unsigned rd = (word >> 11) & 31;
    const bool cpu = t.cpu_mode != 0;
    if (op == 0x12) {
        const unsigned rs = (word >> 21) & 31;
        switch (rs) {
            case 0:    // MFC2
            case 2: {  // CFC2
                // CPU register 0 is hardwired to zero, so it never receives a shadow here.
                if (rt == 0) return;
                PGXPValue& src = rs == 0 ? t.gte[rd] : t.gtc[rd];
                const PgxpScalar& ss = rs == 0 ? t.gte_s[rd] : t.gtc_s[rd];
                // Data registers pass their shadow in every mode, control registers only in CPU
                // mode. own_word runs before the copy so that source and destination end up with
                // the same entry.
                if ((rs == 0 || cpu) && current(src)) {
                    own_word(src, value);
                    t.gpr[rt] = src;
                } else {
                    make_plain(t.gpr[rt], value);
                }
                // Cleared first, so that a failed test below leaves no scalar from the register's
                // previous contents.
                t.gpr_s[rt].gen = 0;
                if (cpu && scalar_current(ss) && ss.word == value) t.gpr_s[rt] = ss;
                return;
            }
            case 4: {  // MTC2
                PGXPValue& r = t.gpr[rt];
                if (rt != 0 && current(r)) {
                    own_word(r, value);
                    t.gte[rd] = r;
                } else {
                    make_plain(t.gte[rd], value);
                }
                t.gte_s[rd].gen = 0;
                const PgxpScalar& s = t.gpr_s[rt];
                // Among data registers only IR0-IR3 accept a scalar here. They hold 16 bits, so a
                // word that is not a sign-extended half would not survive the move and its scalar
                // would be wrong.
                if (cpu && rd >= 8 && rd <= 11 && rt != 0 && scalar_current(s) && s.word == value && fits_s16(value))
                    t.gte_s[rd] = s;
                break;
            }
            case 6: {  // CTC2
                PGXPValue& r = t.gpr[rt];
                if (cpu && rt != 0 && current(r)) {
                    own_word(r, value);
                    t.gtc[rd] = r;
                } else {
                    make_plain(t.gtc[rd], value);
                }
                t.gtc_s[rd].gen = 0;
                const PgxpScalar& s = t.gpr_s[rt];
                if (cpu && rt != 0 && scalar_current(s) && s.word == value) t.gtc_s[rd] = s;
                return;
            }
            default: return;
        }
    } else if (op == 0x32) {  // LWC2
        uint32_t number = 0;
        PGXPValue* e = locate(addr, &number);
        if (e && current(*e)) {
            if (e->value != value) {
                // The memory entry is about to change, and the journal has to see it beforehand.
                journal(e, number);
                own_word(*e, value);
            }
            t.gte[rt] = *e;
        } else {
            make_plain(t.gte[rt], value);
        }
        t.gte_s[rt].gen = 0;
        rd = rt;
    } else if (op == 0x3A) {  // SWC2
        uint32_t number = 0;
        PGXPValue* e = locate(addr, &number);
        if (!e) return;
        journal(e, number);
        PGXPValue& g = t.gte[rt];
        // Copied before own_word is given the register entry, so the log receives the state that
        // preceded the store.
        const PGXPValue before = g;
        if (current(g)) {
            own_word(g, value);
            *e = g;
        } else {
            make_plain(*e, value);
        }
        log_store(addr, value, 0x3A, static_cast<uint8_t>(rt), before, e);
        return;
    } else {
        return;
    }
    // MTC2 and LWC2 of SXY2 or SXYP keep the two in step.
    if (rd == kSxy2) t.gte[kSxyP] = t.gte[kSxy2];
    // Only the entry is copied here; slots 12 and 13 shift in pgxp_gte_reg_written.
    if (rd == kSxyP) t.gte[kSxy2] = t.gte[kSxyP];
}

// Input is already in 1/65536 pixel units and is clamped to -4096 up to just under 4096 pixels.
// Floor, not truncation, keeps >> 16 correct below zero: -0.25 becomes -1, which still shifts to
// pixel -1.
int32_t to_16_16(double v) {
    if (v < -268435456.0) return static_cast<int32_t>(0xF0000000u);
    return static_cast<int32_t>(std::floor(std::min(v, 268435455.0)));
}

bool ppp_axis(int32_t coord, int i) {
    // Inside the screen range the precise value may stray by under 4 pixels downwards and under 5
    // upwards: for i = 100, just above 96 to just below 105. The GTE's saturation limits, -1024
    // and 1023, are left out and need an exact floor match.
    if (tracker().preserve_projection && i >= -1023 && i <= 1022) {
        const int64_t d = int64_t{coord} - int64_t{i} * 65536;
        return d >= -0x3FFFF && d <= 0x4FFFF;
    }
    return (coord >> 16) == i;
}

}  // namespace

void psx_pgxp_cop2(CPUState*, uint32_t word, uint32_t value, uint32_t addr) {
    if (!g_pgxp_active) return;
    track_cop2(word, value, addr);
}

void pgxp_gte_reg_written(unsigned reg, uint32_t value) {
    Tracker& t = tracker();
    if (t.suppress > 0 || reg > 31) return;
    // A write to SXYP pushes the FIFO: with A, B, C in slots 12 to 14, writing D leaves B, C, D.
    // Moving the oldest slot first avoids overwriting an entry before it is copied.
    if (reg == kSxyP) {
        t.gte[12] = t.gte[13];
        t.gte[13] = t.gte[14];
        make_plain(t.gte[kSxy2], value);
        mirror_sxy2();
        return;
    }
    make_plain(t.gte[reg], value);
    if (reg == kSxy2) mirror_sxy2();
}

void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint16_t z, uint32_t sxy_word) {
    if (!g_pgxp_active) return;
    Tracker& t = tracker();
    ++t.stats.produced;
    t.gte[12] = t.gte[13];
    t.gte[13] = t.gte[14];
    PGXPValue& s = t.gte[kSxy2];
    s.x16 = x16;
    s.y16 = y16;
    s.z = z;
    s.value = sxy_word;
    s.gen = t.gen;
    // Assigned, not OR-ed, so projection and unclamped marks of the slot's previous vertex
    // disappear. The two functions below therefore have to run after the push of their vertex and
    // before the next one. Zero depth counts as no depth.
    s.flags = z != 0 ? (PGXP_X | PGXP_Y | PGXP_Z) : (PGXP_X | PGXP_Y);
    mirror_sxy2();
}

void pgxp_gte_mark_unclamped(uint32_t depth) {
    if (!g_pgxp_active) return;
    PGXPValue& s = tracker().gte[kSxy2];
    s.flags |= PGXP_UNCLAMPED;
    // A later pgxp_gte_set_projection overwrites this depth but leaves the unclamped flag set.
    s.proj[2] = static_cast<float>(depth);
    mirror_sxy2();
}

void pgxp_gte_set_projection(const float rec[4]) {
    if (!g_pgxp_active || !tracker().projection_tracking || !rec) return;
    PGXPValue& s = tracker().gte[kSxy2];
    s.flags |= PGXP_PROJ;
    std::memcpy(s.proj, rec, sizeof s.proj);
    mirror_sxy2();
}

// Redoes the perspective divide with the fraction the integer path drops. Returns 0 when the
// inputs do not qualify, 1 when IR and depth were unsaturated, and 2 when saturation was
// reproduced and bypassed. Requiring mac3 >= 4096 keeps m3 at 1 or more and the divisor nonzero.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int ir1, int ir2, int sz3, unsigned h,
                         int ofx, int ofy, int64_t ratio_num, int64_t ratio_den, int32_t* x16, float rec[4]) {
    if (shift != 12 || ratio_den <= 0 || mac3 < 4096) return 0;
    const int64_t m1 = mac1 >> 12, m2 = mac2 >> 12, m3 = mac3 >> 12;
    int64_t limit;
    int result;
    if (ir1 == m1 && ir2 == m2 && m3 <= 0xFFFF) {
        limit = m3;
        result = 1;
    } else {
        constexpr int64_t kLow = -(int64_t{1} << 43), kHigh = (int64_t{1} << 43) - 1;
        auto in44 = [&](int64_t v) { return v >= kLow && v <= kHigh; };
        auto sat = [](int64_t v) { return std::clamp<int64_t>(v, -0x8000, 0x7FFF); };
        // Saturated vertices count only with projection preserved, all sums inside the GTE's
        // signed 44 bits, and IR equal to the clamped value. For example, m1 = 40000 needs ir1 =
        // 32767.
        if (!tracker().preserve_projection || !in44(mac1) || !in44(mac2) || !in44(mac3) || ir1 != sat(m1) ||
            ir2 != sat(m2))
            return 0;
        limit = std::min<int64_t>(m3, 0xFFFF);
        result = 2;
    }
    // Depth must equal m3 capped at 65535, and h must stay below twice m3, where the GTE divide
    // would overflow: with m3 = 100, h = 199 passes and 200 fails.
    if (sz3 != limit || !(int64_t{h} < 2 * m3)) return 0;
    // The 12 fraction bits cancel between mac1 and mac3, leaving a 16.16 result. With mac1 = 6144
    // (1.5), mac3 = 40960 (10) and h = 200, k is 320 and the product 1966080, or 30 pixels; the
    // truncated 1 would give 20.
    const double k = static_cast<double>(h) * 65536.0 / static_cast<double>(mac3);
    const double x = static_cast<double>(mac1) * k * static_cast<double>(ratio_num) / static_cast<double>(ratio_den) + ofx;
    const double y = static_cast<double>(mac2) * k + ofy;
    const int32_t px = to_16_16(x), py = to_16_16(y);
    if (x16) *x16 = px;
    // Y travels as raw integer bits inside a float, so the reader must copy the bits back, not
    // convert the number.
    if (rec) std::memcpy(&rec[0], &py, sizeof py);
    return result;
}

int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t sxy_word) {
    PgxpStats& s = tracker().stats;
    const int sx = static_cast<int16_t>(sxy_word & 0xFFFF), sy = static_cast<int16_t>(sxy_word >> 16);
    if (ppp_axis(x16, sx) && ppp_axis(y16, sy)) {
        ++s.ppp_produced;
        return 1;
    }
    ++s.ppp_window_fallback;
    return 0;
}

void pgxp_gte_op_end(unsigned function_code) {
    Tracker& t = tracker();
    t.gte_s[24].gen = 0;
    // NCLIP, AVSZ3 and AVSZ4 leave IR and MAC1-3 alone, and MVMVA has just set its own scalars
    // there, so clearing would lose valid values. MAC0 is dropped regardless.
    if (function_code == 0x06 || function_code == 0x12 || function_code == 0x2D || function_code == 0x2E) return;
    // Written out: the loop over the list cost three times the stores.
    t.gte_s[8].gen = t.gte_s[9].gen = t.gte_s[10].gen = t.gte_s[11].gen = 0;
    t.gte_s[25].gen = t.gte_s[26].gen = t.gte_s[27].gen = 0;
}

// Gathers precise operands, resets the outputs to plain integers, then attaches an unrounded
// result to each row whose integer arithmetic can be reproduced.
void pgxp_gte_mvmva(const PGXPMvmva* rec) {
    if (!g_pgxp_active || !rec) return;
    Tracker& t = tracker();
    const unsigned mx = rec->matrix_select, v = rec->vector_select, cv = rec->translation_select;
    if (!t.cpu_mode || mx == 3 || cv == 2) {
        mvmva_reset(rec);
        return;
    }
    bool used = false;
    double m[9], vec[3], tr[3];
    // Control registers pack two elements per word, odd ones in the high half: element 5 of matrix
    // 1 is the high half of register 10.
    for (int i = 0; i < 9; ++i)
        m[i] = precise_half(t.gtc[kBase[mx] + i / 2], i & 1, rec->matrix[i], &used);
    for (int j = 0; j < 3; ++j) {
        const int16_t c = rec->vector[j];
        if (v < 3) {
            const PGXPValue& s = j < 2 ? t.gte[2 * v] : t.gte[2 * v + 1];
            vec[j] = precise_half(s, j == 1, c, &used);
            continue;
        }
        // Here the vector is IR1-3. A matching scalar wins; otherwise the packed shadow serves if
        // its high half is pure sign extension, so -5 needs a Y of -1, stored as -65536.
        const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(c));
        const PgxpScalar& sc = t.gte_s[9 + j];
        const PGXPValue& sh = t.gte[9 + j];
        vec[j] = c;
        if (scalar_current(sc) && sc.word == word) {
            vec[j] = sc.value;
            used = true;
        } else if (current(sh) && sh.value == word && (sh.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) &&
                   sh.y16 == (c < 0 ? -65536 : 0)) {
            vec[j] = sh.x16 / 65536.0;
            used = true;
        }
    }
    for (int j = 0; j < 3; ++j) {
        const int64_t term = rec->translation[j];
        tr[j] = static_cast<double>(term);
        if (cv == 3) continue;
        const unsigned r = (cv == 0 ? 5 : 13) + j;
        // The translation arrives scaled by 4096, so shifting by 12 recovers the control
        // register's word for comparison.
        const uint32_t word = static_cast<uint32_t>(term >> 12);
        const PgxpScalar& sc = t.gtc_s[r];
        const PGXPValue& sh = t.gtc[r];
        if (scalar_current(sc) && sc.word == word) {
            tr[j] = sc.value * 4096.0;
            used = true;
        } else if (current(sh) && sh.value == word && (sh.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) &&
                   (word <= 0xFFFF || fits_s16(word)) &&
                   sh.y16 == static_cast<int32_t>(static_cast<int16_t>(term >> 28)) * 65536) {
            // The shadow's low half is signed, so words 0x8000 to 0xFFFF read 65536 too low. Bit
            // 27 of term is bit 15 of the word: 0x9000 reads as -28672 and the correction restores
            // 36864.
            tr[j] = sh.x16 / 65536.0 * 4096.0 + ((term & (int64_t{1} << 27)) && word <= 0xFFFF ? 65536.0 * 4096.0 : 0.0);
            used = true;
        }
    }
    mvmva_reset(rec);
    if (!used) return;
    // FLAG's positive and negative overflow bits for MAC1, MAC2 and MAC3; a row with either set
    // stays plain.
    static constexpr uint32_t kMacOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26),
                                                  (1u << 28) | (1u << 25)};
    for (int j = 0; j < 3; ++j) {
        if (rec->flag & kMacOverflow[j]) continue;
        int64_t exact = rec->translation[j];
        for (int i = 0; i < 3; ++i) exact += int64_t{rec->matrix[3 * j + i]} * rec->vector[i];
        // Replays the row in integers. If it does not give the reported MAC, the precise sum would
        // describe another calculation, so the row is skipped.
        if (rec->mac[j] != static_cast<int32_t>(exact >> rec->shift)) continue;
        double value = tr[j];
        for (int i = 0; i < 3; ++i) value += m[3 * j + i] * vec[i];
        if (rec->shift == 12) value *= 1.0 / 4096.0;
        const uint32_t mac_word = static_cast<uint32_t>(rec->mac[j]);
        t.gte_s[25 + j] = {value, mac_word, t.gen};
        // IR shares the scalar only if its saturation bit (24, 23 or 22) is clear and its word
        // equals MAC; a clamped IR no longer represents the unrounded value.
        if (!(rec->flag & (1u << (24 - j))) && static_cast<int32_t>(rec->ir[j]) == rec->mac[j])
            t.gte_s[9 + j] = {value, rec->ir[j], t.gen};
    }
}

// Returns 0 and leaves cross untouched unless all three vertices match their words. The result is
// scaled by 65536 squared: (0,0), (1,0), (0,1) gives 2^32.
int pgxp_gte_nclip_precise(const uint32_t sxy_words[3], int64_t* cross) {
    if (!g_pgxp_active || !sxy_words) return 0;
    Tracker& t = tracker();
    int64_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue& s = t.gte[kSxy0 + i];
        if (!current(s) || (s.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || s.value != sxy_words[i]) return 0;
        const int ix = static_cast<int16_t>(sxy_words[i] & 0xFFFF), iy = static_cast<int16_t>(sxy_words[i] >> 16);
        // An unclamped vertex may differ from its saturated word, so it skips the agreement test,
        // though the tolerance test still applies.
        const bool skip = t.preserve_projection && (s.flags & PGXP_UNCLAMPED);
        if (!skip && (!agrees(s.x16, ix, s.flags & PGXP_X_WIDE, -1) || !agrees(s.y16, iy, s.flags & PGXP_Y_WIDE, -1)))
            return 0;
        if (!within_tolerance(s.x16, ix, s.flags & PGXP_X_WIDE) || !within_tolerance(s.y16, iy, s.flags & PGXP_Y_WIDE))
            return 0;
        x[i] = s.x16;
        y[i] = s.y16;
    }
    ++t.stats.nclip_precise;
    if (cross) *cross = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    return 1;
}

int pgxp_get_gte_sxy(unsigned i, int32_t* x16, int32_t* y16) { return pgxp_get_gte_sxy_checked(i, 0, 0, x16, y16); }

// Index 3 reads the SXYP mirror. With check_word zero any current entry is accepted, and either
// output pointer may be null.
int pgxp_get_gte_sxy_checked(unsigned i, uint32_t word, int check_word, int32_t* x16, int32_t* y16) {
    if (i > 3) return 0;
    const PGXPValue& s = tracker().gte[kSxy0 + i];
    if (!current(s) || (s.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) return 0;
    if (check_word && s.value != word) return 0;
    if (x16) *x16 = s.x16;
    if (y16) *y16 = s.y16;
    return 1;
}

int pgxp_get_gte_projection(unsigned i, uint32_t word, float rec[4]) {
    const Tracker& t = tracker();
    if (!t.enabled || !t.projection_tracking || i > 3) return 0;
    const PGXPValue& s = t.gte[kSxy0 + i];
    constexpr uint16_t kNeed = PGXP_X | PGXP_Y | PGXP_PROJ;
    if (!current(s) || s.value != word || (s.flags & kNeed) != kNeed) return 0;
    if (rec) std::memcpy(rec, s.proj, sizeof s.proj);
    return 1;
}

void pgxp_store_gte_reg(uint32_t address, unsigned reg) {
    if (!g_pgxp_active) return;
    Tracker& t = tracker();
    uint32_t number = 0;
    PGXPValue* e = locate(address, &number);
    if (!e) return;
    journal(e, number);
    const PGXPValue& g = t.gte[reg & 31];
    if (!current(g)) return;
    ++t.stats.swc2_stores;
    *e = g;
}

// Handles a store whose word differs from the register only in the top five bits of each half.
// Returns 1 even when the address has no shadow entry, so success does not prove that one was
// written.
int pgxp_store_flagged_gte_sxy(uint32_t address, unsigned reg, uint32_t reg_word, uint32_t stored_word) {
    if (!g_pgxp_active || reg < 12 || reg > 15 || (address & 3)) return 0;
    if (((reg_word ^ stored_word) & 0x07FF07FFu) != 0) return 0;
    Tracker& t = tracker();
    const PGXPValue& g = t.gte[reg];
    constexpr uint16_t kNeed = PGXP_X | PGXP_Y | PGXP_Z;
    if (!current(g) || g.value != reg_word || (g.flags & kNeed) != kNeed || g.z == 0) return 0;
    // Shifts the coordinate by the same whole pixels as the word, keeping the fraction: 0x0064
    // stored as 0x0864 adds 2048 pixels.
    const int64_t x = int64_t{g.x16} + (int64_t{static_cast<int16_t>(stored_word & 0xFFFF)} -
                                        static_cast<int16_t>(reg_word & 0xFFFF)) * 65536;
    const int64_t y = int64_t{g.y16} + (int64_t{static_cast<int16_t>(stored_word >> 16)} -
                                        static_cast<int16_t>(reg_word >> 16)) * 65536;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
    uint32_t number = 0;
    PGXPValue* e = locate(address, &number);
    if (e) {
        journal(e, number);
        *e = g;
        // Only word and coordinates are replaced; depth, flags and generation stay as copied from
        // the register.
        e->value = stored_word;
        e->x16 = static_cast<int32_t>(x);
        e->y16 = static_cast<int32_t>(y);
    }
    return 1;
}
