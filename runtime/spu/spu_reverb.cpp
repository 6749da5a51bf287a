// The reverb network: the standard model at half rate with two-sample averaging, the reference
// model through a half-band resampler. Every work-area access goes through the interrupt test.
#include "psx/debug_hooks.h"
#include "runtime/spu/spu_internal.h"

namespace spu_detail {

namespace {

// Reverb configuration words, by index from 0x1F801DC0.
enum : int {
    // The order is part of the logic: left and right words alternate, so IN_VOL_L + x or APF1_L +
    // x picks a channel, and reverb_step reaches the comb taps by arithmetic on COMB1_L.
    APF1_GAP,
    APF2_GAP,
    IIR_VOL,
    COMB1_VOL,
    COMB2_VOL,
    COMB3_VOL,
    COMB4_VOL,
    WALL_VOL,
    APF1_VOL,
    APF2_VOL,
    SAME_L,
    SAME_R,
    COMB1_L,
    COMB1_R,
    COMB2_L,
    COMB2_R,
    SAME_TAP_L,
    SAME_TAP_R,
    DIFF_L,
    DIFF_R,
    COMB3_L,
    COMB3_R,
    COMB4_L,
    COMB4_R,
    DIFF_TAP_L,
    DIFF_TAP_R,
    APF1_L,
    APF1_R,
    APF2_L,
    APF2_R,
    IN_VOL_L,
    IN_VOL_R,
};

// Outer coefficients of a 39-tap half-band filter; the other taps are zero except the centre,
// 0x4000, which is handled apart. These twenty sum to 16382, so with the centre a >> 15 gives
// about unity gain, and without it a >> 14 does.
const int16_t kHalfband[20] = {-1,    2,     -10,  35,   -103, 266,  -616, 1332, -2960, 10246,
                               10246, -2960, 1332, -616, 266,  -103, 35,   -10,  2,     -1};

int32_t rv(int i) { return (int16_t)spu_state().regs[R_REVERB + i]; }
uint16_t ru(int i) { return spu_state().regs[R_REVERB + i]; }
int32_t sat(int32_t x) { return clamp16(x); }
// Halves and clamps to 16 bits: 0xFFFF still gives 0x7FFF, while 0x10000 would give 0x8000 and is
// clamped. The >> 14 products of the reference model are twice the wanted scale, and this brings
// their sum back.
int32_t half(int32_t v) {
    if (v > 0xFFFF) return 0x7FFF;
    if ((v >> 1) < -0x8000) return -0x8000;
    return v >> 1;
}
int32_t neg(int32_t v) { return v == -0x8000 ? 0x7FFF : -v; }

uint32_t std_addr(uint32_t reg_value, int32_t offset) {
    State& s = spu_state();
    uint32_t base = (uint32_t)s.regs[R_REV_START] * 8;
    int64_t size = 0x80000 - (int64_t)base;
    int64_t rel = (int64_t)s.rev_cur + (int64_t)reg_value * 8 + offset - base;
    // The remainder keeps the sign of rel, so a negative one counts back from the end of sound RAM
    // and others count up from base. With base 0x70000, rev_cur 0x7FFF0 and register value 4, rel
    // is 0x10010, rem 0x10 and the address 0x70010. The size is at least 8, since the start
    // register cannot exceed 0xFFFF.
    int64_t rem = rel % size;
    int64_t a = rem < 0 ? 0x80000 + rem : base + rem;
    return (uint32_t)a & 0x7FFFE;
}

int16_t ram16(uint32_t a) { return (int16_t)(spu_state().ram[a] | (spu_state().ram[a + 1] << 8)); }
void ram16_store(uint32_t a, int32_t v) {
    State& s = spu_state();
    s.ram[a] = (uint8_t)(v & 0xFF);
    s.ram[a + 1] = (uint8_t)(((uint32_t)v >> 8) & 0xFF);
}

// Reference-model word address of register value R plus a word offset.
uint32_t src_addr(uint16_t reg_value, int32_t word_offset) {
    State& s = spu_state();
    // Both terms are below 0x40000 words, so bit 18 of the sum marks a run past the end of sound
    // RAM. The start is then added in words and the last mask drops the overflow: cursor 0x7FFF0,
    // start at byte 0x70000 and register value 4 give 0x40008, then 0x78008, and byte address
    // 0x70010.
    uint32_t w = s.rev_cur / 2 + (((uint32_t)reg_value * 4 + (uint32_t)word_offset) & 0x3FFFF);
    if (w & 0x40000) w += (uint32_t)s.regs[R_REV_START] * 4;
    return (w * 2) & 0x7FFFE;
}

void src_store(uint16_t reg_value, int32_t value) {
    uint32_t a = src_addr(reg_value, 0);
    spu_irq_check(a, 2);
    ram16_store(a, value);
}

// An iir_vol of 0x8000 (read as -0x8000) turns the history term around; a history word of
// -0x8000 then reduces the filter to the input alone.
int32_t src_filter(int32_t in, int32_t h, int32_t iir) {
    if (iir == -0x8000) {
        // Keeps this history value away from the next line, where h * 0x10000 would be the lowest
        // 32-bit integer and could not be negated.
        if (h == -0x8000) return (in * 0x7FFF) >> 15;
        return half(((in * iir) >> 14) + (-(h * 0x10000) >> 14));
    }
    return half(((in * iir) >> 14) + ((h * (0x8000 - iir)) >> 14));
}

}  // namespace

int16_t rev_read(int reg, int32_t offset) {
    uint32_t a = std_addr(ru(reg), offset);
    spu_irq_check(a & ~7u, 8);
    return ram16(a);
}

void rev_write(int reg, int32_t offset, int32_t value) {
    uint32_t a = std_addr(ru(reg), offset);
    spu_irq_check(a & ~7u, 8);
    ram16_store(a, sat(value));
}

int16_t src_rvb_tap_load(uint16_t reg_value, int32_t word_offset) {
    uint32_t a = src_addr(reg_value, word_offset);
    spu_irq_check(a & ~7u, 8);
    return ram16(a);
}

// With we zero the work area is only read, but the outputs are still computed and the cursor still
// moves.
void reverb_step(int32_t in_l, int32_t in_r, int we) {
    State& s = spu_state();
    int32_t L = (in_l * rv(IN_VOL_L)) >> 15;
    int32_t R = (in_r * rv(IN_VOL_R)) >> 15;
    int32_t iir = rv(IIR_VOL), wall = rv(WALL_VOL);
    struct Refl {
        int dst, src;
        int32_t in;
    } refl[4] = {{SAME_L, SAME_TAP_L, L}, {SAME_R, SAME_TAP_R, R}, {DIFF_L, DIFF_TAP_R, L}, {DIFF_R, DIFF_TAP_L, R}};
    for (const Refl& f : refl) {
        // The cursor moves one halfword per step, so the word just before dst is what the previous
        // step stored there. It is the filter's history: an iir of 0x4000 moves v halfway from m1
        // towards the new input.
        int32_t m1 = rev_read(f.dst, -2);
        int32_t src = rev_read(f.src, 0);
        int32_t v = m1 + ((iir * (((src * wall) >> 15) + f.in - m1)) >> 15);
        if (we) rev_write(f.dst, 0, v);
    }
    int32_t cl = 0, cr = 0;
    for (int k = 0; k < 4; ++k) {
        // COMB3 and COMB4 lie four words further on because the SAME_TAP and DIFF pairs stand
        // between: k = 2 gives COMB1_L + 8, which is COMB3_L.
        cl += (rv(COMB1_VOL + k) * rev_read(COMB1_L + 2 * k + (k >= 2 ? 4 : 0), 0)) >> 15;
        cr += (rv(COMB1_VOL + k) * rev_read(COMB1_R + 2 * k + (k >= 2 ? 4 : 0), 0)) >> 15;
    }
    int32_t gap1 = (int32_t)ru(APF1_GAP) * 8, gap2 = (int32_t)ru(APF2_GAP) * 8;
    int32_t a1 = rv(APF1_VOL), a2 = rv(APF2_VOL);

    int32_t nl = cl - ((a1 * rev_read(APF1_L, -gap1)) >> 15);
    int32_t pl = (sat(nl) * a1) >> 15;
    if (we) rev_write(APF1_L, 0, nl);
    // Read again after the store, because with a gap of zero both addresses are equal and the
    // value just written comes back.
    pl += rev_read(APF1_L, -gap1);
    int32_t nr = cr - ((a1 * rev_read(APF1_R, -gap1)) >> 15);
    if (we) rev_write(APF1_R, 0, nr);
    int32_t pr = rev_read(APF1_R, -gap1) + ((a1 * sat(nr)) >> 15);

    pl -= (rev_read(APF2_L, -gap2) * a2) >> 15;
    int32_t ul = (sat(pl) * a2) >> 15;
    if (we) rev_write(APF2_L, 0, pl);
    ul += rev_read(APF2_L, -gap2);
    pr -= (a2 * rev_read(APF2_R, -gap2)) >> 15;
    if (we) rev_write(APF2_R, 0, pr);
    int32_t ur = rev_read(APF2_R, -gap2) + ((a2 * sat(pr)) >> 15);

    s.rev_out_l = (sat(ul) * (int16_t)s.regs[R_REV_OUT_L]) >> 15;
    s.rev_out_r = (sat(ur) * (int16_t)s.regs[R_REV_OUT_R]) >> 15;

    uint32_t base = (uint32_t)s.regs[R_REV_START] * 8;
    // Masked to wrap at 512 KB, then lifted to base, which also catches a start register that was
    // raised past the cursor.
    s.rev_cur = (s.rev_cur + 2) & 0x7FFFE;
    if (s.rev_cur < base) s.rev_cur = base;
}

namespace {

void src_network(int p) {
    State& s = spu_state();
    int32_t iir = rv(IIR_VOL), wall = rv(WALL_VOL);
    int32_t a1 = rv(APF1_VOL), a2 = rv(APF2_VOL);
    bool we = ctrl(s) & 0x80;
    for (int x = 0; x < 2; ++x) {
        int y = 1 - x;
        int64_t acc = 0;
        for (int k = 0; k < 20; ++k) acc += (int64_t)kHalfband[k] * s.src_rvb_in[x][(p - 38 + 2 * k) & 63];
        acc += (int64_t)0x4000 * s.src_rvb_in[x][(p - 19) & 63];
        int32_t in = sat((int32_t)(acc >> 15));
        int32_t t = (rv(IN_VOL_L + x) * in) >> 14;
        int32_t same_in = half(t + ((wall * src_rvb_tap_load(ru(SAME_TAP_L + x), 0)) >> 14));
        int32_t diff_in = half(t + ((wall * src_rvb_tap_load(ru(DIFF_TAP_L + y), 0)) >> 14));
        int32_t new_same = src_filter(same_in, src_rvb_tap_load(ru(SAME_L + x), -1), iir);
        int32_t new_diff = src_filter(diff_in, src_rvb_tap_load(ru(DIFF_L + x), -1), iir);
        if (we) {
            src_store(ru(SAME_L + x), new_same);
            src_store(ru(DIFF_L + x), new_diff);
        }
        static const int comb_reg[4] = {COMB1_L, COMB2_L, COMB3_L, COMB4_L};
        int32_t comb = 0;
        for (int k = 0; k < 4; ++k) comb += (rv(COMB1_VOL + k) * src_rvb_tap_load(ru(comb_reg[k] + x), 0)) >> 14;
        // Both delayed words are fetched before either is stored, so unlike in reverb_step a gap
        // of zero yields the old contents.
        int32_t f0 = src_rvb_tap_load(ru(APF1_L + x), -(int32_t)ru(APF1_GAP) * 4);
        int32_t f1 = src_rvb_tap_load(ru(APF2_L + x), -(int32_t)ru(APF2_GAP) * 4);
        int32_t mda = half(comb + ((f0 * neg(a1)) >> 14));
        int32_t mdb = sat(f0 + ((((mda * a1) >> 14) + ((f1 * neg(a2)) >> 14)) >> 1));
        if (we) {
            src_store(ru(APF1_L + x), mda);
            src_store(ru(APF2_L + x), mdb);
        }
        s.src_rvb_out[x][p >> 1] = (int16_t)sat(f1 + ((mdb * a2) >> 15));
    }
    uint32_t next = (s.rev_cur + 2) & 0x7FFFE;
    s.rev_cur = next ? next : (uint32_t)s.regs[R_REV_START] * 8;
}

}  // namespace

void reverb_sample(int32_t in_l, int32_t in_r, int32_t* out_l, int32_t* out_r) {
    State& s = spu_state();
    if (!s.ref_model) {
        if (s.rev_phase == 0) {
            s.rev_in_hold_l = in_l;
            s.rev_in_hold_r = in_r;
            s.rev_phase = 1;
            *out_l = s.rev_out_l;
            *out_r = s.rev_out_r;
            return;
        }
        // Saved before the step overwrites them. If the output goes from 100 to 300, this call
        // returns 200 and the next one, in phase 0, returns 300.
        int32_t prev_l = s.rev_out_l, prev_r = s.rev_out_r;
        int32_t il = sat((s.rev_in_hold_l + in_l) >> 1), ir = sat((s.rev_in_hold_r + in_r) >> 1);
        reverb_step(il, ir, (ctrl(s) & 0x80) ? 1 : 0);
        *out_l = (prev_l + s.rev_out_l) >> 1;
        *out_r = (prev_r + s.rev_out_r) >> 1;
        s.rev_phase = 0;
        return;
    }
    int p = s.src_rvb_pos;
    s.src_rvb_in[0][p] = (int16_t)sat(in_l);
    s.src_rvb_in[1][p] = (int16_t)sat(in_r);
    int32_t o[2];
    if (p & 1) {
        src_network(p);
        for (int x = 0; x < 2; ++x) {
            int64_t acc = 0;
            for (int k = 0; k < 20; ++k) acc += (int64_t)kHalfband[k] * s.src_rvb_out[x][((p >> 1) - 19 + k) & 31];
            o[x] = sat((int32_t)(acc >> 14));
        }
    } else {
        // The centre tap alone serves even positions, ten slots back. Odd positions fall midway
        // between two stored outputs and need the twenty outer taps.
        for (int x = 0; x < 2; ++x) o[x] = s.src_rvb_out[x][((p >> 1) - 10) & 31];
    }
    *out_l = (o[0] * (int16_t)s.regs[R_REV_OUT_L]) >> 15;
    *out_r = (o[1] * (int16_t)s.regs[R_REV_OUT_R]) >> 15;
    s.src_rvb_pos = (uint8_t)((p + 1) & 63);
}

void reverb_reset() {
    State& s = spu_state();
    s.rev_cur = 0;
    s.rev_phase = 0;
    s.rev_in_hold_l = s.rev_in_hold_r = 0;
    s.rev_out_l = s.rev_out_r = 0;
    for (auto& ch : s.src_rvb_in)
        for (auto& v : ch) v = 0;
    for (auto& ch : s.src_rvb_out)
        for (auto& v : ch) v = 0;
    s.src_rvb_pos = 0;
}

}  // namespace spu_detail
