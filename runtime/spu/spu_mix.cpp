// Sample clock and mixing: renders every whole 768-cycle sample due, in batches of up to 2048.
#include <cstring>

#include "psx/cycle_clock.h"
#include "runtime/spu/spu_internal.h"

namespace spu_detail {

namespace {

// Predictor weights in 64ths for the previous two samples: filter 1 takes 60/64 of the last one.
// The header field has four bits, so the zero rows keep values 5 to 15 inside the table and make
// them act like filter 0.
const int kFilter[16][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// Stands in for unreadable bank data: its flag byte marks an end without repeat, so a voice that
// runs off its bank stops at the next block.
const uint8_t kSilentBlock[16] = {0x00, 0x01};

// Both buffers are shared by all rendering, so a batch may not exceed kBatchMax samples and
// rendering must not be re-entered; spu_catch_up ensures both.
int16_t s_batch[kBatchMax][2];
int16_t s_voice_sum[kBatchMax][2];

// The shift drops bit 15 and turns bit 14 into the sign: 0x3FFF gives 0x7FFE and 0x4000 gives
// -0x8000.
int16_t fixed_vol(uint16_t reg) { return (int16_t)(uint16_t)(reg << 1); }

uint16_t voice_vol_reg(int v, int side) {
    return v < 24 ? vreg(spu_state(), v, side) : (uint16_t)spu_state().priv.params[v - 24][side];
}

int16_t voice_vol(int v, int side) {
    State& s = spu_state();
    uint16_t reg = voice_vol_reg(v, side);
    return (reg & 0x8000) ? s.sweep_voice[v][side].level : fixed_vol(reg);
}

int16_t main_vol(int side) {
    State& s = spu_state();
    uint16_t reg = s.regs[R_MAIN_VOL_L + side];
    return (reg & 0x8000) ? s.sweep_main[side].level : fixed_vol(reg);
}

bool noise_on(int v) {
    State& s = spu_state();
    if (v >= 24) return s.priv.mode[v - 24] & 1;
    return (mask24(s.regs[R_NON_LO], s.regs[R_NON_HI]) >> v) & 1;
}

const uint8_t* block_source(const Voice& v, uint32_t a) {
    State& s = spu_state();
    if (v.bank == 0) {
        // Only SPU RAM reads can meet the interrupt address; bank reads skip the check.
        spu_irq_check(a, 16);
        return s.ram + (a & 0x7FFF0);
    }
    const SampleBank& b = s.banks[v.bank];
    // Testing for at least 16 bytes first keeps the subtraction from wrapping on a short bank.
    if (b.data && b.length >= 16 && a <= b.length - 16) return b.data + a;
    return kSilentBlock;
}

void decode_block(int vi, Voice& v) {
    State& s = spu_state();
    bool guest = vi < 24;
    // The end flags belong to the block just played out, so they are acted on only when another
    // block is needed and before the new flags overwrite them.
    if (v.flags & 1) {
        v.cur_addr = v.rep_addr;
        if (v.flags & 2) {
            if (v.active) spu_event_record(SPU_EVENT_END_LOOP, vi, v.cur_addr);
        } else {
            if (v.active) spu_event_record(SPU_EVENT_END_STOP, vi, v.cur_addr);
            // Zeroing the level mutes the sample being made; std_voice then sees release at zero
            // and clears active.
            v.env_phase = PHASE_RELEASE;
            v.env_level = 0;
            v.env_div = 0;
        }
    }
    uint32_t a = v.cur_addr;
    uint32_t next = (a + 16) & 0x7FFFF;
    const uint8_t* blk = block_source(v, a);
    int shift = blk[0] & 0xF;
    if (shift > 12) shift = 12;
    int filter = blk[0] >> 4;
    int f0 = kFilter[filter][0], f1 = kFilter[filter][1];
    uint8_t flags = blk[1];
    // Interpolation reaches back three samples, so the end of the old block is kept before it is
    // overwritten.
    v.tail[0] = v.samples[25];
    v.tail[1] = v.samples[26];
    v.tail[2] = v.samples[27];
    int32_t h1 = v.h1, h2 = v.h2;
    for (int i = 0; i < 28; ++i) {
        // The low nibble of each byte plays first. Placing it in the top four bits gives it a
        // sign: 0xF becomes -4096, and shift 12 brings that to -1.
        int nib = (blk[2 + (i >> 1)] >> ((i & 1) * 4)) & 0xF;
        int32_t n = (int32_t)(int16_t)(uint16_t)(nib << 12);
        // Adding 32 rounds the prediction to the nearest 64th: with filter 1 and 100 as the last
        // sample, (6000 + 32) >> 6 is 94.
        int32_t x = (n >> shift) + ((f0 * h1 + f1 * h2 + 32) >> 6);
        x = clamp16(x);
        v.samples[i] = (int16_t)x;
        h2 = h1;
        h1 = x;
    }
    v.h1 = (int16_t)h1;
    v.h2 = (int16_t)h2;
    if (flags & 4) {
        v.rep_addr = a;
        if (guest) s.regs[vi * 8 + V_REPEAT] = (uint16_t)(a / 8);
    }
    v.flags = flags;
    v.cur_addr = next;
    if (guest && (flags & 1)) s.endx_latch |= 1u << vi;
}

int32_t gauss4(int32_t a, int32_t b, int32_t c, int32_t d, uint32_t counter) {
    // Bits 4 to 11 of the counter choose one of 256 positions between samples. The arguments run
    // from oldest to newest, and each reads its own 256-entry stretch of the table.
    int i = (counter >> 4) & 0xFF;
    const int16_t* g = spu_gauss_table;
    return (a * g[255 - i] + b * g[511 - i] + c * g[256 + i] + d * g[i]) >> 15;
}

int32_t gauss_block(const Voice& v) {
    // Indices -3 to -1 reach into the previous block's tail, so at position 0 only the newest of
    // the four samples comes from the current block.
    auto at = [&](int k) -> int32_t { return k < 0 ? v.tail[k + 3] : v.samples[k]; };
    int u = v.position;
    return gauss4(at(u - 3), at(u - 2), at(u - 1), at(u), v.counter);
}

void tap_record(int vi, const Voice& v, int frame) {
    SpuShadowTapVoice& e = shadow_tap_frame(frame)->voices[vi];
    for (int k = 0; k < 4; ++k) {
        int idx = v.position - 1 + k;
        // The tap stays within the current block and repeats the edge sample: at position 27 it
        // records samples 26, 27, 27, 27.
        idx = idx < 0 ? 0 : idx > 27 ? 27 : idx;
        e.s[k] = v.samples[idx];
    }
    e.fraction = (float)v.counter / 4096.0f;
    e.envelope = v.env_level;
    e.present = 1;
}

// Standard rules (guest voices in the standard model, private voices in both). Returns the output.
int32_t std_voice(int vi, int32_t prev_out, bool shadow, int frame) {
    State& s = spu_state();
    Voice& v = s.voices[vi];
    bool priv = vi >= 24;
    if (priv && !v.active) return 0;
    uint16_t pitch = priv ? (uint16_t)s.priv.params[vi - 24][2] : vreg(s, vi, V_PITCH);
    // An inactive guest voice with a nonzero pitch still runs through its blocks, because decoding
    // can set end flags and raise the interrupt. render_batch repeats this condition when it looks
    // for voice work.
    if (!v.active && pitch == 0 && v.position <= 27) return 0;
    // One decode is enough per sample: the capped step advances at most 4 samples, so position
    // never passes 31.
    if (v.position >= 28) {
        decode_block(vi, v);
        v.position -= 28;
    }
    int32_t out = 0;
    if (v.active) {
        int32_t sample = noise_on(vi) ? (int32_t)(int16_t)s.noise_lfsr : gauss_block(v);
        // The sample uses the level from before this step; adsr_run then prepares the level for
        // the next one.
        out = clamp16((sample * v.env_level) >> 15);
        adsr_run(vi, v);
        if (shadow) tap_record(vi, v, frame);
    }
    if (v.env_phase == PHASE_RELEASE && v.env_level == 0) v.active = 0;
    uint32_t step = pitch;
    if (!priv && vi >= 1 && ((mask24(s.regs[R_PMON_LO], s.regs[R_PMON_HI]) >> vi) & 1))
        step = (uint16_t)(((prev_out + 0x8000) * (int32_t)(int16_t)pitch) >> 15);
    if (step > 0x4000) step = 0x4000;
    v.counter += step;
    v.position += (int32_t)(v.counter >> 12);
    v.counter &= 0xFFF;
    return out;
}

uint8_t src_byte(const Voice& v, uint32_t a, bool header) {
    State& s = spu_state();
    if (v.bank == 0) return s.ram[a & 0x7FFFF];
    const SampleBank& b = s.banks[v.bank];
    if (b.data && a < b.length) return b.data[a];
    // Past the end of a bank the flag byte reads as an end without repeat and everything else as
    // zero, matching kSilentBlock.
    return header && (a & 1) ? 0x01 : 0x00;
}

void src_irq_at(uint32_t a) {
    State& s = spu_state();
    if (!irq_enabled(s)) return;
    uint32_t ia = (uint32_t)s.regs[R_IRQ_ADDR] * 8;
    // An interrupt address matches either the exact word being read or the start of its 16-byte
    // block.
    if (ia == a || ia == (a & ~0xFu)) spu_irq_fire();
}

void src_decode_step(int vi, Voice& v) {
    State& s = spu_state();
    SrcDecode& d = s.src_decode[vi];
    // Each call decodes at most one word, four samples. Pausing above 10 keeps the fill at 14 or
    // less in a 32-entry ring, and the word last read is still checked for the interrupt.
    if (d.count > 10) {
        src_irq_at((v.cur_addr - 2) & 0x7FFFF);
        return;
    }
    if ((v.cur_addr & 0xF) == 0) {
        if (v.flags & 1) {
            s.endx_latch |= 1u << vi;
            v.cur_addr = v.rep_addr;
            bool stop = !(v.flags & 2);
            // A noise voice does not need the sample data, so reaching the end of it leaves its
            // envelope running.
            if (stop && !noise_on(vi)) {
                v.env_phase = PHASE_RELEASE;
                v.env_level = 0;
                v.env_div = 0;
            }
            spu_event_record(stop ? SPU_EVENT_END_STOP : SPU_EVENT_END_LOOP, vi, v.cur_addr);
        }
        uint32_t a = v.cur_addr;
        if (v.bank == 0) src_irq_at(a);
        uint8_t b0 = src_byte(v, a, true), b1 = src_byte(v, a + 1, true);
        d.shift = b0 & 0xF;
        d.filter = b0 >> 4;
        v.flags = b1;
        // While rep_written is set, a loop-start flag in the data does not replace the repeat
        // address.
        if ((b1 & 4) && !d.rep_written) {
            v.rep_addr = a;
            s.regs[vi * 8 + V_REPEAT] = (uint16_t)(a / 8);
        }
        v.cur_addr = (a + 2) & 0x7FFFF;
    }
    uint32_t a = v.cur_addr;
    if (v.bank == 0) src_irq_at(a);
    uint16_t w = (uint16_t)(src_byte(v, a, false) | (src_byte(v, a + 1, false) << 8));
    int f0 = kFilter[d.filter][0], f1 = kFilter[d.filter][1];
    int32_t h1 = v.h1, h2 = v.h2;
    for (int i = 0; i < 4; ++i) {
        int nib = (w >> (4 * i)) & 0xF;
        int32_t x;
        if (d.shift > 12)
            x = (nib & 8) ? -128 : 0;
        else
            x = (int32_t)(int16_t)(uint16_t)(nib << 12) >> d.shift;
        // Each product is shifted on its own without rounding, unlike in decode_block: filter 1
        // with 100 as the last sample gives 93 here and 94 there.
        x += ((f0 * h1) >> 6) + ((f1 * h2) >> 6);
        x = clamp16(x);
        d.ring[d.wpos] = (int16_t)x;
        d.wpos = (uint8_t)((d.wpos + 1) & 31);
        h2 = h1;
        h1 = x;
    }
    v.h1 = (int16_t)h1;
    v.h2 = (int16_t)h2;
    d.count = (uint8_t)(d.count + 4);
    v.cur_addr = (a + 2) & 0x7FFFF;
}

int32_t src_voice(int vi, int32_t prev_out) {
    State& s = spu_state();
    Voice& v = s.voices[vi];
    SrcDecode& d = s.src_decode[vi];
    src_decode_step(vi, v);
    int32_t sample;
    if (noise_on(vi)) {
        sample = (int16_t)s.noise_lfsr;
    } else {
        int r = d.rpos;
        sample = gauss4(d.ring[r], d.ring[(r + 1) & 31], d.ring[(r + 2) & 31], d.ring[(r + 3) & 31], v.counter);
    }
    int32_t out = (v.env_level * sample) >> 15;
    // During the delay the voice keeps decoding and producing output, but its envelope and play
    // position stand still.
    if (s.src_play_delay[vi]) {
        s.src_play_delay[vi]--;
    } else {
        adsr_run(vi, v);
        uint16_t pitch = vreg(s, vi, V_PITCH);
        int32_t step = pitch;
        if (vi >= 1 && ((mask24(s.regs[R_PMON_LO], s.regs[R_PMON_HI]) >> vi) & 1))
            step += ((int32_t)(int16_t)pitch * prev_out) >> 15;
        // Together with a leftover fraction of up to 0xFFF, this cap limits the advance to 4
        // samples, as many as one decode call supplies.
        if (step > 0x3FFF) step = 0x3FFF;
        v.counter += (uint32_t)step;
        uint32_t adv = v.counter >> 12;
        d.rpos = (uint8_t)((d.rpos + adv) & 31);
        d.count = (uint8_t)(d.count - adv);
        v.counter &= 0xFFF;
    }
    if (vi == 1) capture_write(0x800, (int16_t)out);
    if (vi == 3) capture_write(0xC00, (int16_t)out);
    return out;
}

struct Sums {
    int32_t dry_l, dry_r, rev_l, rev_r;
};

void mix_voice(int vi, int32_t out, bool send, Sums& m, bool shadow, int frame) {
    int32_t vl = voice_vol(vi, 0), vr = voice_vol(vi, 1);
    // Volumes are recorded before the zero-output return, so a voice that is momentarily at zero
    // still reports them. They count only for voices tap_record has marked present in this frame.
    if (shadow && vi < 48) {
        SpuShadowTapVoice& e = shadow_tap_frame(frame)->voices[vi];
        if (e.present) {
            e.vol_l_half = (int16_t)(vl / 2);
            e.vol_r_half = (int16_t)(vr / 2);
        }
    }
    if (out == 0) return;
    int32_t l = (out * vl) >> 15, r = (out * vr) >> 15;
    m.dry_l += l;
    m.dry_r += r;
    if (send) {
        m.rev_l += l;
        m.rev_r += r;
    }
}

// The standard model's volume sweeps for one sample; a register without its sweep bit leaves
// its sweep alone, so a batch where none has it can skip them all.
void sweeps_step(int nvoices) {
    State& s = spu_state();
    sweep_env_step(s.sweep_main[0], s.regs[R_MAIN_VOL_L]);
    sweep_env_step(s.sweep_main[1], s.regs[R_MAIN_VOL_R]);
    for (int v = 0; v < 24; ++v)
        for (int k = 0; k < 2; ++k) sweep_env_step(s.sweep_voice[v][k], vreg(s, v, k));
    if (nvoices > 24) {
        for (int v = 24; v < 48; ++v)
            for (int k = 0; k < 2; ++k) sweep_env_step(s.sweep_voice[v][k], voice_vol_reg(v, k));
    }
}

bool any_sweep(int nvoices) {
    State& s = spu_state();
    // Bit 15 is the sweep bit in each volume register, so OR-ing them all allows a single test.
    uint16_t bits = s.regs[R_MAIN_VOL_L] | s.regs[R_MAIN_VOL_R];
    for (int v = 0; v < 24; ++v) bits |= vreg(s, v, V_VOL_L) | vreg(s, v, V_VOL_R);
    for (int v = 24; v < nvoices; ++v) bits |= voice_vol_reg(v, 0) | voice_vol_reg(v, 1);
    return (bits & 0x8000) != 0;
}

// Zeroes what count samples of capture write into the four capture areas and moves the capture
// position past them. Only for batches where no write can meet the interrupt address.
void capture_zero(int count) {
    State& s = spu_state();
    uint32_t pos = s.capture_pos;
    // Each area holds 0x200 samples, so a batch this long overwrites all four entirely.
    if (count >= 0x200) {
        std::memset(s.ram, 0, 0x1000);
    } else {
        uint32_t span = 2u * (uint32_t)count;
        // The run may wrap inside its area: from position 0x3F0, 16 samples clear 16 bytes at the
        // end and 16 at the start, leaving the position at 0x10.
        uint32_t first = span < 0x400 - pos ? span : 0x400 - pos;
        for (uint32_t area = 0; area < 0x1000; area += 0x400) {
            std::memset(s.ram + area + pos, 0, first);
            std::memset(s.ram + area, 0, span - first);
        }
    }
    s.capture_pos = (pos + 2u * (uint32_t)count) & 0x3FF;
}

// Whether no access a silent batch makes (the capture areas, the reverb work area from its
// start up) can raise the interrupt.
bool silent_irq_free() {
    State& s = spu_state();
    // With the flag already set, spu_irq_fire would do nothing, so any access is harmless to skip.
    if (!irq_enabled(s) || s.irq_flag) return true;
    uint32_t target = s.regs[R_IRQ_ADDR];
    // The register counts 8-byte units, so the lower bound is the end of the 4 KiB of capture
    // areas.
    return target >= 0x1000 / 8 && target < s.regs[R_REV_START];
}

// Whether a batch of the enabled standard model is silent and can skip the mixing: no voice work,
// no CD audio queued, reverb neither writing its work area nor heard, no interrupt reachable.
bool silent_batch(uint16_t c, bool voice_work) {
    State& s = spu_state();
    return !voice_work && s.cd.count == 0 && !(c & 0x80) && s.regs[R_REV_OUT_L] == 0 && s.regs[R_REV_OUT_R] == 0 &&
           s.rev_out_l == 0 && s.rev_out_r == 0 && silent_irq_free();
}

// A silent batch: every output and voice sum is zero, the capture areas get zeros; the noise
// generator, the sweeps and the reverb's position still move as the mixing would move them.
void render_silent(int count, uint16_t c, int nvoices) {
    State& s = spu_state();
    // The queue is empty for the whole batch, so the underflows render_sample would count one by
    // one are added at once.
    if ((c & 1) && s.cd.pushed > 0) s.cd.underflow += (uint64_t)count;
    capture_zero(count);
    bool sweeps = any_sweep(nvoices);
    uint32_t base = (uint32_t)s.regs[R_REV_START] * 8;
    for (int i = 0; i < count; ++i) {
        if (sweeps) sweeps_step(nvoices);
        noise_clock(c);
        if (s.rev_phase == 0) {
            s.rev_in_hold_l = s.rev_in_hold_r = 0;
            s.rev_phase = 1;
        } else {
            // The reverb position moves 2 bytes on every second sample; after wrapping past the
            // end of RAM it restarts at the work area's base.
            s.rev_cur = (s.rev_cur + 2) & 0x7FFFE;
            if (s.rev_cur < base) s.rev_cur = base;
            s.rev_phase = 0;
        }
    }
}

// One output sample with the SPU enabled, or any sample of the reference model.
void render_sample(int i, uint16_t c, int32_t cd_vol_l, int32_t cd_vol_r, uint32_t eon, int nvoices, bool voice_work,
                   bool sweeps, bool shadow) {
    State& s = spu_state();
    // The main volume is read before the sweeps move, so this sample is scaled by the old level,
    // whereas voice volumes are read in mix_voice after the move.
    int32_t main_l = main_vol(0), main_r = main_vol(1);
    if (s.ref_model) {
        sweep_env_step_ref(s.sweep_main[0], s.regs[R_MAIN_VOL_L]);
        sweep_env_step_ref(s.sweep_main[1], s.regs[R_MAIN_VOL_R]);
        for (int v = 0; v < 24; ++v)
            for (int k = 0; k < 2; ++k) sweep_env_step_ref(s.sweep_voice[v][k], vreg(s, v, k));
    } else if (sweeps) {
        sweeps_step(nvoices);
    }

    Sums m{0, 0, 0, 0};
    int32_t held1 = 0, held3 = 0;
    if (voice_work) {
        // Voices must run in ascending order, because each one's output can modulate the pitch of
        // the next.
        int32_t prev = 0;
        for (int v = 0; v < 24; ++v) {
            int32_t out = s.ref_model ? src_voice(v, prev) : std_voice(v, prev, shadow, i);
            mix_voice(v, out, (eon >> v) & 1, m, shadow, i);
            prev = out;
            if (v == 1) held1 = out;
            if (v == 3) held3 = out;
        }
        for (int v = 24; v < nvoices; ++v) {
            int32_t out = std_voice(v, 0, shadow, i);
            mix_voice(v, out, (s.priv.mode[v - 24] & 2) != 0, m, shadow, i);
        }
    }
    // In the reference model a clear bit 14 mutes the voices and their reverb sends. This has to
    // come before CD audio is added, which stays audible.
    if (s.ref_model && !(c & 0x4000)) m = Sums{0, 0, 0, 0};
    s_voice_sum[i][0] = clamp16(m.dry_l);
    s_voice_sum[i][1] = clamp16(m.dry_r);

    int16_t cl = 0, cr = 0;
    // A queued frame is consumed even when CD audio is switched off in the control word, so the
    // stream keeps pace with the sample clock. The capture areas receive it before the CD volume
    // is applied.
    bool took = cd_take(&cl, &cr);
    if (c & 1) {
        if (took) {
            int32_t l = (cl * cd_vol_l) >> 15, r = (cr * cd_vol_r) >> 15;
            m.dry_l += l;
            m.dry_r += r;
            if (c & 4) {
                m.rev_l += l;
                m.rev_r += r;
            }
        } else if (s.cd.pushed > 0) {
            s.cd.underflow++;
        }
    }
    capture_write(0x000, cl);
    capture_write(0x400, cr);
    if (!s.ref_model) {
        capture_write(0x800, (int16_t)held1);
        capture_write(0xC00, (int16_t)held3);
    }
    s.capture_pos = (s.capture_pos + 2) & 0x3FF;
    noise_clock(c);

    int32_t ro_l, ro_r;
    reverb_sample(m.rev_l, m.rev_r, &ro_l, &ro_r);
    m.dry_l += ro_l;
    m.dry_r += ro_r;

    s_batch[i][0] = output_stage(m.dry_l, main_l);
    s_batch[i][1] = output_stage(m.dry_r, main_r);
    if (shadow) {
        SpuShadowTapFrame* f = shadow_tap_frame(i);
        f->main_l_half = (int16_t)(main_l / 2);
        f->main_r_half = (int16_t)(main_r / 2);
        f->spu_enabled = (c & 0x8000) ? 1 : 0;
    }
    if (s.ref_model) {
        // Pending key changes take effect after the sample is finished, so they are first heard in
        // the next one. Off goes before on, so a voice in both masks is handled by key_on last.
        key_off(s.src_koff_pending);
        key_on(s.src_kon_pending);
        s.src_koff_pending = s.src_kon_pending = 0;
    }
}

void render_batch(int count, bool suppressed) {
    State& s = spu_state();
    // The control word, CD volumes and reverb sends are read once, so they hold for the whole
    // batch.
    uint16_t c = ctrl(s);
    int32_t cd_vol_l = (int16_t)s.regs[R_CD_VOL_L], cd_vol_r = (int16_t)s.regs[R_CD_VOL_R];
    uint32_t eon = mask24(s.regs[R_EON_LO], s.regs[R_EON_HI]);
    s.regs[R_STAT] = (uint16_t)((s.regs[R_STAT] & ~0x3F) | (c & 0x3F));
    int nvoices = s.priv.enabled ? 48 : 24;
    bool enabled = c & 0x8000;
    bool shadow = spu_shadow_enabled() != 0;
    if (shadow) shadow_tap_clear(count);
    bool voice_work = true;
    if (enabled && !s.ref_model && !shadow) {
        voice_work = false;
        for (int v = 0; v < 24 && !voice_work; ++v) {
            const Voice& x = s.voices[v];
            // These are the cases in which std_voice would do something for a guest voice. If none
            // holds at the start of the batch, the voice loops can be skipped for all of it.
            voice_work = x.active || vreg(s, v, V_PITCH) != 0 || x.position >= 28;
        }
        for (int v = 24; v < nvoices && !voice_work; ++v) voice_work = s.voices[v].active != 0;
    }

    // A disabled SPU in the standard model gives only zeros, and since irq_enabled needs the
    // enable bit, the capture areas can be cleared without checking for an interrupt.
    bool silent = !enabled && !s.ref_model;
    if (enabled && !s.ref_model && !shadow && silent_batch(c, voice_work)) {
        render_silent(count, c, nvoices);
        silent = true;
    } else if (silent) {
        capture_zero(count);
    }
    if (silent) {
        std::memset(s_batch, 0, sizeof s_batch[0] * (size_t)count);
        std::memset(s_voice_sum, 0, sizeof s_voice_sum[0] * (size_t)count);
        if (enabled) audio_trace_silence(3, count);
        s.render_frames += (uint64_t)count;
        s.last_peak = 0;
        // Silent batches still pass through the shadow and the overlay and are queued, so the
        // output keeps its frame count and an overlay can sound over silence.
        spu_shadow_process(&s_batch[0][0], count);
        if (s.overlay) s.overlay(&s_batch[0][0], count);
        audio_trace_silence(0, count);
        if (!suppressed) output_push(&s_batch[0][0], count);
        return;
    }

    const bool sweeps = !s.ref_model && any_sweep(nvoices);
    int32_t batch_peak = 0;
    for (int i = 0; i < count; ++i) {
        if (enabled || s.ref_model) {
            render_sample(i, c, cd_vol_l, cd_vol_r, eon, nvoices, voice_work, sweeps, shadow);
            // While disabled, the reference model still renders but forces its guest voices to
            // release at level zero after each sample.
            if (!enabled) {
                for (int v = 0; v < 24; ++v) {
                    s.voices[v].env_phase = PHASE_RELEASE;
                    s.voices[v].env_level = 0;
                }
            }
        } else {
            s_batch[i][0] = s_batch[i][1] = 0;
            s_voice_sum[i][0] = s_voice_sum[i][1] = 0;
            for (uint32_t area = 0; area < 0x1000; area += 0x400) capture_write(area, 0);
            s.capture_pos = (s.capture_pos + 2) & 0x3FF;
        }
        int32_t l = s_batch[i][0], r = s_batch[i][1];
        if (l || r) s.nonzero_frames++;
        int32_t p = l < 0 ? -l : l;
        int32_t q = r < 0 ? -r : r;
        if (p > batch_peak) batch_peak = p;
        if (q > batch_peak) batch_peak = q;
    }

    if (enabled) audio_trace_pcm(3, &s_voice_sum[0][0], count);
    s.render_frames += (uint64_t)count;
    // Peaks and nonzero counts describe the mix before the shadow step and the overlay receive the
    // buffer.
    s.last_peak = batch_peak;
    if (batch_peak > s.peak) s.peak = batch_peak;
    spu_shadow_process(&s_batch[0][0], count);
    if (s.overlay) s.overlay(&s_batch[0][0], count);
    audio_trace_pcm(0, &s_batch[0][0], count);
    if (!suppressed) output_push(&s_batch[0][0], count);
}

}  // namespace

int16_t output_stage(int32_t sum, int32_t main_volume) {
    int32_t y = clamp16(sum) * main_volume;
    // Only -0x8000 times -0x8000 gives 0x40000000; shifted, that would be 0x8000 and wrap to full
    // negative, so it is held at 0x7FFF.
    return y == 0x40000000 ? (int16_t)0x7FFF : (int16_t)(y >> 15);
}

}  // namespace spu_detail

using namespace spu_detail;

void spu_catch_up() {
    State& s = spu_state();
    uint64_t now = psx_get_cycle_count();
    if (!s.clock_valid) {
        s.clock_valid = true;
        uint64_t carry = s.clock_carry;
        s.clock_carry = 0;
        // The clock normally starts early by the carried part of a sample. If the cycle count is
        // smaller than the carry, the subtraction would wrap, so the carry is dropped.
        if (now < carry) {
            s.clock = now;
            return;
        }
        s.clock = now - carry;
    }
    // A cycle count that has moved backwards restarts the clock there without rendering.
    if (now < s.clock) {
        s.clock = now;
        return;
    }
    uint64_t elapsed = now - s.clock;
    if (elapsed < (uint64_t)kSampleCycles || s.catching_up) return;
    uint64_t n = elapsed / kSampleCycles;
    uint64_t first = s.clock;
    // The clock advances by whole samples and keeps the remainder: 2000 elapsed cycles render 2
    // samples and leave 464 for later.
    s.clock += (uint64_t)kSampleCycles * n;
    // The flag makes a call that arrives from the gate, the overlay or other code run during
    // rendering return at once, so the shared batch buffers are not overwritten midway.
    s.catching_up = true;
    bool suppressed = false;
    // The gate is asked once for the whole run. A nonzero answer only keeps frames out of the
    // output ring; voices, envelopes and capture still advance.
    if (s.gate) suppressed = s.gate(first, n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n) != 0;
    while (n) {
        int b = n > (uint64_t)kBatchMax ? kBatchMax : (int)n;
        render_batch(b, suppressed);
        n -= (uint64_t)b;
    }
    s.catching_up = false;
}

void spu_set_output_gate(SpuOutputGate gate) { spu_state().gate = gate; }
void spu_set_pcm_overlay(SpuPcmOverlay overlay) { spu_state().overlay = overlay; }
