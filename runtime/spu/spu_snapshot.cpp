// The SPU's device snapshot, its part digests, the event ring and the debug records.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "psx/checksum.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/state_section.h"
#include "runtime/spu/spu_internal.h"

namespace spu_detail {

namespace {

// Sizes of the parts in the order section_fields visits them. They give the four accepted lengths:
// 3312 + 20 = 3332, with 3144 private bytes 6476, and with 2101 reference-model bytes 5433 or
// 8577. Adding or widening a field changes these and the literal lengths further down.
constexpr int kCommonBytes = 3312;
constexpr int kVoiceBytes = 114;
constexpr int kPrivateBytes = 24 * 131;
constexpr int kRefBytes = 2101;
constexpr int kTailBytes = 20;
static_assert(kCommonBytes + kPrivateBytes + kTailBytes == 6476, "the per-voice private block follows the common part");

// Slots are picked by masking s_event_index with kEventSlots - 1, which works only for a power of
// two. s_event_total keeps counting past the ring's size.
SpuEvent s_events[kEventSlots];
uint32_t s_event_index;
uint64_t s_event_total;

void sweep_fields(StateSection& io, Sweep& sweep) {
    io.field(sweep.level);
    io.field(sweep.div);
}

// One voice with its two volume sweeps (114 bytes).
void voice_fields(StateSection& io, Voice& v, Sweep (&sweep)[2]) {
    // Order and widths fix the offsets that voice_record_ok reads, such as position at 82 and
    // env_phase at 101, so both must change together.
    io.field(v.active);
    for (uint32_t* x : {&v.cur_addr, &v.rep_addr, &v.bank, &v.next_bank}) io.field(*x);
    io.field(v.samples);
    io.field(v.tail);
    io.field(v.position);
    io.field(v.counter);
    io.field(v.h1);
    io.field(v.h2);
    io.field(v.flags);
    io.field(v.env_level);
    io.field(v.env_div);
    io.field(v.env_phase);
    for (Sweep& k : sweep) sweep_fields(io, k);
}

// The section: registers and guest voices, the global state, the private voices when `priv`, the
// reference model's state when it runs, then the sample-event fields and the phase within the
// current sample.
void section_fields(StateSection& io, State& st, bool priv, uint32_t& phase) {
    // One routine sizes, writes and reads the section, so the three cannot disagree on the layout.
    // When reading, phase is an output. spu_snapshot_validate uses fixed offsets into this same
    // order.
    io.field(st.regs);
    for (int v = 0; v < 24; ++v) voice_fields(io, st.voices[v], st.sweep_voice[v]);
    for (uint32_t* x : {&st.transfer_addr, &st.keyon_count, &st.endx_latch, &st.kon_latch, &st.koff_latch})
        io.field(*x);
    io.field(st.irq_flag);
    io.field(st.noise_lfsr);
    io.field(st.noise_timer);
    io.field(st.rev_cur);
    io.field(st.rev_phase);
    for (int32_t* x : {&st.rev_in_hold_l, &st.rev_in_hold_r, &st.rev_out_l, &st.rev_out_r}) io.field(*x);
    io.field(st.capture_pos);
    for (Sweep& m : st.sweep_main) sweep_fields(io, m);
    if (priv) {
        for (int i = 0; i < 24; ++i) {
            io.field(st.priv.params[i]);
            io.field(st.priv.mode[i]);
            voice_fields(io, st.voices[24 + i], st.sweep_voice[24 + i]);
        }
    }
    // ref_model itself is not stored, so a section fits only an SPU running the same model; the
    // length check enforces this.
    if (st.ref_model) {
        io.tag("SPK3");
        io.field(st.src_kon_pending);
        io.field(st.src_koff_pending);
        io.field(st.src_play_delay);
        for (SrcDecode& d : st.src_decode) {
            io.field(d.ring);
            for (uint8_t* x : {&d.rpos, &d.wpos, &d.count, &d.shift, &d.filter, &d.rep_written}) io.field(*x);
        }
        io.field(st.src_rvb_in);
        io.field(st.src_rvb_out);
        io.field(st.src_rvb_pos);
    }
    // Kept last so that validation can find these fields by counting back from the end, whichever
    // optional parts precede them.
    io.field(st.tail_anchor);
    io.field(st.tail_carry);
    io.field(phase);
}

// Beyond the bank numbers, addresses, the block position and the envelope phase must lie where
// the SPU can reach them: they index sound RAM and the decoded block directly.
bool voice_record_ok(const StateSection& in, uint32_t at) {
    auto u32 = [&](uint32_t off) { return in.peek<uint32_t>(at + off); };
    auto i32 = [&](uint32_t off) { return in.peek<int32_t>(at + off); };
    // By offset these are bank, next_bank, cur_addr, rep_addr, position, counter, env_level and
    // env_phase, as laid out in voice_fields.
    return u32(12) <= 31 && u32(16) <= 31 && u32(4) <= 0x7FFFF && u32(8) <= 0x7FFFF && i32(82) >= 0 && i32(82) <= 31 &&
           u32(86) <= 0xFFF && in.peek<int16_t>(at + 95) >= 0 && in.peek<uint8_t>(at + 101) <= 3;
}

// For the current model the length alone tells whether the private voices are in the section.
bool has_private(uint32_t length) { return spu_state().ref_model ? length == 8577 : length == 6476; }

uint64_t sample_phase() {
    State& s = spu_state();
    uint64_t now = psx_get_cycle_count();
    // A clock ahead of the cycle count gives zero, as the unsigned difference would wrap to a huge
    // phase.
    return now >= s.clock ? now - s.clock : 0;
}

}  // namespace

}  // namespace spu_detail

using namespace spu_detail;

int spu_snapshot_bytes() {
    State& s = spu_state();
    uint32_t phase = 0;
    StateSection io = StateSection::sizing();
    section_fields(io, s, s.priv.enabled != 0, phase);
    return (int)io.offset();
}

int spu_snapshot_len_ok(int length) {
    State& s = spu_state();
    if (s.ref_model) return length == 5433 || length == 8577;
    return length == 3332 || length == 6476;
}

void spu_snapshot_write(uint8_t* buffer) {
    State& s = spu_state();
    // Has to come before the phase is taken, since catching up can move the state and the clock
    // that the section records. It happens even when buffer is null. Otherwise the buffer must
    // hold spu_snapshot_bytes() bytes.
    spu_catch_up();
    if (!buffer) return;
    uint32_t phase = (uint32_t)sample_phase();
    StateSection io = StateSection::writing(buffer, (uint32_t)spu_snapshot_bytes());
    section_fields(io, s, s.priv.enabled != 0, phase);
}

int spu_snapshot_validate(const uint8_t* buffer, uint32_t length) {
    State& s = spu_state();
    if (!buffer || !spu_snapshot_len_ok((int)length)) return 0;
    const StateSection in = StateSection::reading(buffer, length);
    // These are tail_carry and phase, 12 and 4 bytes from the end.
    if (in.peek<uint64_t>(length - 12) > 767 || in.peek<uint32_t>(length - 4) > 767) return 0;
    for (uint32_t v = 0; v < 24; ++v)
        if (!voice_record_ok(in, 512 + v * kVoiceBytes)) return 0;
    // transfer_addr, rev_cur and capture_pos; the two addresses must stay inside the 512 KB of
    // sound RAM.
    if (in.peek<uint32_t>(3248) > 0x7FFFF || in.peek<uint32_t>(3275) > 0x7FFFF || in.peek<uint32_t>(3296) > 0x3FF)
        return 0;
    if (has_private(length)) {
        for (uint32_t i = 0; i < 24; ++i) {
            const uint32_t rec = kCommonBytes + i * 131;
            // A private record holds 16 parameter bytes, the mode byte at 16 and a voice from 17
            // on.
            if (in.peek<uint8_t>(rec + 16) > 3 || !voice_record_ok(in, rec + 17)) return 0;
        }
    }
    if (s.ref_model) {
        // Counted from the end because the private block in front of it may be absent.
        const uint32_t ref = length - (kRefBytes + kTailBytes);
        if (std::memcmp(buffer + ref, "SPK3", 4) != 0) return 0;
        // OR-ing the key-on and key-off masks exposes a bit above voice 23 in either with one
        // test.
        if ((in.peek<uint32_t>(ref + 4) | in.peek<uint32_t>(ref + 8)) > 0xFFFFFF) return 0;
        for (uint32_t v = 0; v < 24; ++v)
            if (in.peek<uint8_t>(ref + 12 + v) > 4) return 0;
        for (uint32_t v = 0; v < 24; ++v) {
            // Skips the 64-byte ring of one 70-byte decoder record. The six bytes after it are
            // rpos, wpos, count, shift, filter and rep_written.
            const uint8_t* d = buffer + ref + 36 + v * 70 + 64;
            if (d[0] >= 32 || d[1] >= 32 || d[2] > 14 || d[3] > 15 || d[4] > 15 || d[5] > 1) return 0;
        }
        if (in.peek<uint8_t>(ref + 2100) >= 64) return 0;
    }
    return 1;
}

int spu_snapshot_read(const uint8_t* buffer, uint32_t length) {
    State& s = spu_state();
    // Nothing is changed before the whole section passes, so a rejected one leaves the running SPU
    // as it was.
    if (!spu_snapshot_validate(buffer, length)) return 0;
    const bool priv = has_private(length);
    s.priv.enabled = priv ? 1 : 0;
    // A section without private voices has nothing to overwrite the old ones with, so they would
    // otherwise play on.
    if (!priv) clear_private_voices();
    uint32_t phase = 0;
    StateSection io = StateSection::reading(buffer, length);
    section_fields(io, s, priv, phase);
    spu_output_flush();
    uint64_t now = psx_get_cycle_count();
    // Rebuilds the clock so that sample_phase gives the saved value again: phase 300 at cycle
    // 10000 sets the clock to 9700. If fewer cycles than that have passed, the clock starts at
    // now.
    uint64_t back = phase % (uint32_t)kSampleCycles;
    s.clock = now >= back ? now - back : now;
    s.clock_valid = true;
    return 1;
}

// Splits the section into registers, guest voices and everything after them, so a mismatch points
// to one part. It goes through spu_snapshot_write and therefore also catches the SPU up.
void spu_snapshot_part_digests(uint32_t digests[3]) {
    static uint8_t* scratch = nullptr;
    static size_t scratch_size = 0;
    if (!digests) return;
    digests[0] = digests[1] = digests[2] = 0;
    size_t need = (size_t)spu_snapshot_bytes();
    if (need > scratch_size) {
        uint8_t* grown = (uint8_t*)realloc(scratch, need);
        // A failed realloc leaves the old block valid for a later call, and the digests stay zero.
        if (!grown) return;
        scratch = grown;
        scratch_size = need;
    }
    spu_snapshot_write(scratch);
    digests[0] = ~crc32_update(0xFFFFFFFFu, scratch, 512);
    digests[1] = ~crc32_update(0xFFFFFFFFu, scratch + 512, 3248 - 512);
    digests[2] = ~crc32_update(0xFFFFFFFFu, scratch + 3248, need - 3248);
}

void spu_event_record(uint8_t kind, int voice, uint32_t address) {
    State& s = spu_state();
    SpuEvent& e = s_events[s_event_index & (kEventSlots - 1)];
    std::memset(&e, 0, sizeof e);
    e.sequence = s_event_total;
    e.frame = (uint32_t)debug_frame_count();
    e.kind = kind;
    e.voice = (uint8_t)voice;
    e.address = address;
    // Events for a voice outside 0 to 47 keep zeros in the pitch, envelope and volume fields.
    if (voice >= 0 && voice < 24) {
        e.pitch = vreg(s, voice, V_PITCH);
        e.adsr_lo = vreg(s, voice, V_ADSR_LO);
        e.adsr_hi = vreg(s, voice, V_ADSR_HI);
        e.vol_l = vreg(s, voice, V_VOL_L);
        e.vol_r = vreg(s, voice, V_VOL_R);
    } else if (voice >= 24 && voice < 48) {
        const int16_t* p = s.priv.params[voice - 24];
        e.pitch = (uint16_t)p[2];
        e.adsr_lo = (uint16_t)p[4];
        e.adsr_hi = (uint16_t)p[5];
        e.vol_l = (uint16_t)p[0];
        e.vol_r = (uint16_t)p[1];
    }
    s_event_total++;
    s_event_index++;
}

uint64_t spu_event_total() { return s_event_total; }

uint32_t spu_event_get(SpuEvent* events, uint32_t count) {
    if (!events || count == 0) return 0;
    uint64_t available = s_event_total < kEventSlots ? s_event_total : kEventSlots;
    if (count > available) {
        if (s_event_total == 0) return 0;
        count = (uint32_t)available;
    }
    // Starts count slots behind the next write, so the newest events come out oldest first: index
    // 5 and count 3 copy slots 2, 3 and 4.
    uint32_t start = (s_event_index - count) & (kEventSlots - 1);
    for (uint32_t i = 0; i < count; ++i) events[i] = s_events[(start + i) & (kEventSlots - 1)];
    return count;
}

void spu_event_reset() {
    uint64_t used = s_event_total < kEventSlots ? s_event_total : kEventSlots;
    // After a reset the ring fills from slot 0, so the used slots are the first ones.
    std::memset(s_events, 0, sizeof(SpuEvent) * (size_t)used);
    s_event_index = 0;
    s_event_total = 0;
}

namespace {

uint32_t active_mask() {
    State& s = spu_state();
    uint32_t m = 0;
    for (int v = 0; v < 24; ++v)
        if (s.voices[v].active) m |= 1u << v;
    return m;
}

int16_t debug_main_vol(int side) {
    State& s = spu_state();
    uint16_t reg = s.regs[R_MAIN_VOL_L + side];
    if (reg & 0x8000) return (int16_t)(s.sweep_main[side].level / 2);
    // The left shift drops bit 15 and the signed right shift spreads bit 14 as the sign: 0x3FFF
    // stays 0x3FFF and 0x4000 becomes -0x4000.
    return (int16_t)((int16_t)(uint16_t)(reg << 1) >> 1);
}

int16_t current_vol(int v, int side) {
    State& s = spu_state();
    uint16_t reg = vreg(s, v, side);
    // Unlike in debug_main_vol the fixed value stays doubled, so 0x3FFF reads as 0x7FFE. side
    // doubles as the register index within the voice.
    return (reg & 0x8000) ? s.sweep_voice[v][side].level : (int16_t)(uint16_t)(reg << 1);
}

}  // namespace

void spu_debug_info(SpuDebugInfo* info) {
    State& s = spu_state();
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->control = ctrl(s);
    info->active_mask = active_mask();
    info->main_vol_l = debug_main_vol(0);
    info->main_vol_r = debug_main_vol(1);
    info->cd_vol_l = (int16_t)s.regs[R_CD_VOL_L];
    info->cd_vol_r = (int16_t)s.regs[R_CD_VOL_R];
    info->keyon_count = s.keyon_count;
    info->render_frames = s.render_frames;
    info->nonzero_frames = s.nonzero_frames;
    info->last_peak = s.last_peak;
    info->peak = s.peak;
    info->cd_frames_queued = s.cd.count;
    info->cd_frames_pushed = s.cd.pushed;
    info->cd_overflow_frames = s.cd.overflow;
    info->cd_underflow_frames = s.cd.underflow;
}

void spu_get_global_state(SpuGlobalState* g) {
    State& s = spu_state();
    if (!g) return;
    std::memset(g, 0, sizeof *g);
    g->control = ctrl(s);
    g->main_vol_l = s.regs[R_MAIN_VOL_L];
    g->main_vol_r = s.regs[R_MAIN_VOL_R];
    // The latches are cut to the 24 voices, while pmon, non and eon show their register pairs
    // unmasked.
    g->kon_latch = s.kon_latch & 0xFFFFFF;
    g->koff_latch = s.koff_latch & 0xFFFFFF;
    g->pmon = s.regs[R_PMON_LO] | ((uint32_t)s.regs[R_PMON_HI] << 16);
    g->non = s.regs[R_NON_LO] | ((uint32_t)s.regs[R_NON_HI] << 16);
    g->eon = s.regs[R_EON_LO] | ((uint32_t)s.regs[R_EON_HI] << 16);
    g->endx = s.endx_latch;
    g->active_mask = active_mask();
    g->irq_flag = s.irq_flag;
    g->reverb_enable = (ctrl(s) >> 7) & 1;
    g->irq_address = (uint32_t)s.regs[R_IRQ_ADDR] * 8;
    g->reverb_start = (uint32_t)s.regs[R_REV_START] * 8;
    g->reverb_pos = s.rev_cur;
    g->capture_pos = s.capture_pos;
    g->noise_lfsr = s.noise_lfsr;
    for (int v = 0; v < 24; ++v) {
        if (vreg(s, v, V_VOL_L) & 0x8000) g->sweep_mask_l |= 1u << v;
        if (vreg(s, v, V_VOL_R) & 0x8000) g->sweep_mask_r |= 1u << v;
    }
    // Bit 0 stands for the left main volume in sweep mode, bit 1 for the right.
    g->main_sweep_bits = ((s.regs[R_MAIN_VOL_L] >> 15) & 1) | (((s.regs[R_MAIN_VOL_R] >> 15) & 1) << 1);
}

SpuVoiceState* spu_get_voice_state(uint32_t voice, SpuVoiceState* st) {
    State& s = spu_state();
    if (!st) return nullptr;
    std::memset(st, 0, sizeof *st);
    // An index past 23 gets a zeroed record, not null; null comes back only for a null st.
    if (voice > 23) return st;
    const Voice& v = s.voices[voice];
    int i = (int)voice;
    st->active = v.active;
    st->vol_l = vreg(s, i, V_VOL_L);
    st->vol_r = vreg(s, i, V_VOL_R);
    st->pitch = vreg(s, i, V_PITCH);
    st->start = vreg(s, i, V_START);
    st->adsr_lo = vreg(s, i, V_ADSR_LO);
    st->adsr_hi = vreg(s, i, V_ADSR_HI);
    st->repeat = vreg(s, i, V_REPEAT);
    // The playback addresses in use now, which can differ from the raw start and repeat registers
    // above.
    st->current_address = v.cur_addr;
    st->repeat_address = v.rep_addr;
    st->block_flags = v.flags;
    st->position = (uint8_t)v.position;
    st->pitch_counter = (uint16_t)v.counter;
    st->envelope_level = v.env_level;
    st->envelope_phase = v.env_phase;
    st->cur_vol_l = current_vol(i, 0);
    st->cur_vol_r = current_vol(i, 1);
    return st;
}
