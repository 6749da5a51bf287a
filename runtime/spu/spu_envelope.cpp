// ADSR envelopes, volume sweeps and the noise generator: one step per output sample.
#include "runtime/spu/spu_internal.h"

namespace spu_detail {

namespace {

// The pace of one phase: inc is added to the voice's divider once per sample, and when bit 15 of
// the divider comes up, the level moves by step and the divider restarts from zero.
struct Rate {
    int32_t step;
    uint32_t inc;
};

// Shared shift/step arithmetic of the envelope phases.
Rate base_rate(int n, int32_t s) {
    // Shift 11 is the neutral point, where the plain step applies on every sample. Smaller shifts
    // enlarge the step and larger ones thin out the updates: with s = 7, n = 9 moves 28 per
    // sample, while n = 13 gives inc 0x2000, a move of 7 every 4 samples. From n = 27 on, inc is
    // 0.
    Rate r{s, 0x8000};
    if (n <= 10)
        r.step = s * (1 << (11 - n));
    else if (n >= 12)
        r.inc = 0x8000u >> (n - 11 > 31 ? 31 : n - 11);
    return r;
}

int16_t clamp_level(int32_t x) { return (int16_t)(x < 0 ? 0 : x > 0x7FFF ? 0x7FFF : x); }

}  // namespace

void adsr_run(int voice, Voice& v) {
    State& s = spu_state();
    uint16_t lo, hi;
    if (voice < 24) {
        lo = vreg(s, voice, V_ADSR_LO);
        hi = vreg(s, voice, V_ADSR_HI);
    } else {
        lo = (uint16_t)s.priv.params[voice - 24][4];
        hi = (uint16_t)s.priv.params[voice - 24][5];
    }
    // The standard model leaves attack one call after the level peaks, so the first decay step
    // falls on that later sample; the reference model changes phase at the end of the call that
    // reached the peak.
    if (!s.ref_model && v.env_phase == PHASE_ATTACK && v.env_level == 0x7FFF) v.env_phase = PHASE_DECAY;

    int32_t level = v.env_level;
    int n, k;
    bool exp, inc;
    int rate_for_stop;
    switch (v.env_phase) {
        case PHASE_ATTACK:
            n = (lo >> 10) & 0x1F;
            k = (lo >> 8) & 3;
            exp = lo >> 15;
            inc = true;
            rate_for_stop = n * 4 + k;
            break;
        case PHASE_DECAY:
            n = (lo >> 4) & 0xF;
            k = 0;
            exp = true;
            inc = false;
            rate_for_stop = n * 4;
            break;
        case PHASE_SUSTAIN:
            n = (hi >> 8) & 0x1F;
            k = (hi >> 6) & 3;
            exp = hi >> 15;
            inc = !(hi & 0x4000);
            rate_for_stop = n * 4 + k;
            break;
        default:
            n = hi & 0x1F;
            k = 0;
            exp = (hi >> 5) & 1;
            inc = false;
            // A release shift of 31 holds the level like rate 127.
            rate_for_stop = n * 4 + 3;
            break;
    }
    Rate r;
    if (inc) {
        r = base_rate(n, 7 - k);
        // Above 0x5FFF an exponential rise runs at a quarter of its speed. The cut comes out of
        // the step while that is large enough, otherwise out of inc, since a small step would lose
        // its low bits: n = 10 with k = 0 halves both, 14 to 7 and 0x8000 to 0x4000.
        if (exp && level > 0x5FFF) {
            if (n <= 9)
                r.step >>= 2;
            else if (n == 10)
                r.step >>= 1, r.inc = 0x4000;
            else if (n == 11)
                r.inc = 0x2000;
            else
                r.inc >>= 2;
        }
    } else {
        int32_t base = (v.env_phase == PHASE_SUSTAIN) ? k - 8 : -8;
        r = base_rate(n, base);
        // The fall is proportional to the level. The right shift rounds downwards, so a level of
        // 100 with step -8 still gives -1 and the fall can reach zero.
        if (exp) r.step = (r.step * level) >> 15;
    }
    // An inc that was shifted away to 0 still counts as 1, one step in 32768 samples; rate 127
    // alone keeps 0 and so holds its level.
    if (r.inc == 0 && rate_for_stop != 127) r.inc = 1;

    v.env_div += r.inc;
    bool changed = false;
    if (v.env_div & 0x8000) {
        v.env_div = 0;
        level = clamp_level(level + r.step);
        v.env_level = (int16_t)level;
        changed = true;
    }
    if (v.env_phase == PHASE_ATTACK) {
        if (s.ref_model && changed && level >= 0x7FFF) v.env_phase = PHASE_DECAY;
    } else if (v.env_phase == PHASE_DECAY && changed) {
        // The sustain threshold runs from 0x800 to 0x8000. With the field at 15, even 0x7FFF lies
        // below it, so the first decay step already ends the phase.
        if (level < (((lo & 0xF) + 1) << 11)) v.env_phase = PHASE_SUSTAIN;
    }
}

void sweep_env_step(Sweep& sw, uint16_t reg) {
    if (!(reg & 0x8000)) return;
    bool exp = reg & 0x4000, dec = reg & 0x2000, neg = reg & 0x1000;
    int k = reg & 3;
    int r = reg & 0x7F;
    // The sweep works on a magnitude and puts the sign back when storing. A level of the opposite
    // sign starts from 0, and -0x8000, whose negation is 0x8000, is cut to 0x7FFF.
    int32_t m = neg ? -(int32_t)sw.level : sw.level;
    if (m < 0) m = 0;
    if (m > 0x7FFF) m = 0x7FFF;
    int32_t step;
    uint32_t t;
    if (dec) {
        step = k - 8;
        if (r <= 0x2B)
            step *= 1 << ((0x2F - r) >> 2), t = 0x8000;
        else if (r <= 0x2F)
            t = 0x8000;
        else
            t = 0x8000u >> ((r >> 2) - 11);
        if (exp) step = (step * m) >> 15;
    } else {
        step = 7 - k;
        bool high = exp && m > 0x5FFF;
        if (r <= 0x2B) {
            step *= 1 << ((0x2F - r) >> 2);
            t = 0x8000;
            if (high) {
                if (r <= 0x27)
                    step >>= 2;
                else
                    step >>= 1, t = 0x4000;
            }
        } else if (r <= 0x2F) {
            t = high ? 0x2000 : 0x8000;
        } else {
            t = 0x8000u >> ((r >> 2) - 11);
            if (high) t >>= 2;
        }
    }
    if (t == 0 && r != 0x7F) t = 1;
    sw.div += t;
    if (sw.div & 0x8000) {
        sw.div = 0;
        m += step;
        m = m < 0 ? 0 : m > 0x7FFF ? 0x7FFF : m;
        sw.level = (int16_t)(neg ? -m : m);
    }
}

void sweep_env_step_ref(Sweep& sw, uint16_t reg) {
    if (!(reg & 0x8000)) {
        // Without the sweep bit the level follows the fixed volume, so a sweep switched on later
        // starts from the last fixed value.
        sw.level = (int16_t)(uint16_t)(reg << 1);
        return;
    }
    bool exp = reg & 0x4000, dec = reg & 0x2000, neg = reg & 0x1000;
    int n = (reg >> 2) & 0x1F, k = reg & 3, r = reg & 0x7F;
    int32_t step = (dec == neg) ? 7 - k : k - 8;
    uint32_t t = 0x8000;
    if (n <= 10)
        step *= 1 << (11 - n);
    else if (n >= 12)
        t = n >= 27 ? 0 : 0x8000u >> (n - 11);
    int32_t level = sw.level;
    if (!dec && exp && level > 0x5FFF) {
        if (n <= 9)
            step >>= 2;
        else if (n == 10)
            step >>= 1, t >>= 1;
        else
            t >>= 2;
    }
    if (dec && exp) step = (level * step) >> 15;
    if (t == 0 && r != 0x7F) t = 1;
    sw.div += t;
    if (sw.div & 0x8000) {
        sw.div = 0;
        int32_t x = level + step;
        int32_t lo = -0x8000, hi = 0x7FFF;
        // A decreasing sweep must stop at zero instead of crossing to the other sign.
        if (dec) {
            if (neg)
                hi = 0;
            else
                lo = 0;
        }
        sw.level = (int16_t)(x < lo ? lo : x > hi ? hi : x);
    }
}

void noise_clock(uint16_t control) {
    State& s = spu_state();
    int n = (control >> 10) & 0xF;
    int k = (control >> 8) & 3;
    uint32_t inc = n == 15 ? 4 : (uint32_t)k + 4;
    uint32_t a = s.noise_timer & 0x3FFF;
    uint32_t p = (s.noise_timer >> 14) & 7;
    // The low 14 timer bits advance in units of 2^n, dropping any finer remainder, and their carry
    // feeds a 3-bit counter. At n = 0, k = 0 the carry comes every 16384 samples and adds 4, so
    // the register shifts every 32768 samples; at n = 15 two carries of 4 wrap the counter on
    // every sample.
    uint32_t a2 = (a & ~((1u << n) - 1)) + (1u << n);
    uint32_t c = a2 >> 14;
    uint32_t p2 = p + c * inc;
    s.noise_timer = (a2 & 0x3FFF) | ((p2 & 7) << 14);
    if (p2 > 7) {
        uint16_t l = s.noise_lfsr;
        // The feedback is inverted, so a register of all zeros takes in a 1 and gets moving.
        uint16_t bit = (uint16_t)(~((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1);
        s.noise_lfsr = (uint16_t)((l << 1) | bit);
    }
}

}  // namespace spu_detail
