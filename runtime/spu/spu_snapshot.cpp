// The SPU's device snapshot, its part digests, the event ring and the debug records.
#include <cstdlib>
#include <cstring>

#include "psx/checksum.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "runtime/spu/spu_internal.h"

namespace spu_detail {

namespace {

constexpr int kCommonBytes = 3312;
constexpr int kVoiceBytes = 114;
constexpr int kPrivateBytes = 24 * 131;
constexpr int kRefBytes = 2101;
constexpr int kTailBytes = 20;

SpuEvent s_events[kEventSlots];
uint32_t s_event_index;
uint64_t s_event_total;

// Little-endian cursor; the host is little-endian, so fields are copied as they lie.
struct Writer {
    uint8_t* p;
    template <typename T>
    void put(const T& v) {
        std::memcpy(p, &v, sizeof v);
        p += sizeof v;
    }
    void bytes(const void* src, size_t n) {
        std::memcpy(p, src, n);
        p += n;
    }
};

struct Reader {
    const uint8_t* p;
    template <typename T>
    void get(T& v) {
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
    }
    template <typename T>
    T peek_at(size_t offset) const {
        T v;
        std::memcpy(&v, p + offset, sizeof v);
        return v;
    }
    void bytes(void* dst, size_t n) {
        std::memcpy(dst, p, n);
        p += n;
    }
};

void put_voice(Writer& w, int vi) {
    const Voice& v = s.voices[vi];
    w.put(v.active);
    w.put(v.cur_addr);
    w.put(v.rep_addr);
    w.put(v.bank);
    w.put(v.next_bank);
    w.bytes(v.samples, sizeof v.samples);
    w.bytes(v.tail, sizeof v.tail);
    w.put(v.position);
    w.put(v.counter);
    w.put(v.h1);
    w.put(v.h2);
    w.put(v.flags);
    w.put(v.env_level);
    w.put(v.env_div);
    w.put(v.env_phase);
    for (int k = 0; k < 2; ++k) {
        w.put(s.sweep_voice[vi][k].level);
        w.put(s.sweep_voice[vi][k].div);
    }
}

void get_voice(Reader& r, int vi) {
    Voice& v = s.voices[vi];
    r.get(v.active);
    r.get(v.cur_addr);
    r.get(v.rep_addr);
    r.get(v.bank);
    r.get(v.next_bank);
    r.bytes(v.samples, sizeof v.samples);
    r.bytes(v.tail, sizeof v.tail);
    r.get(v.position);
    r.get(v.counter);
    r.get(v.h1);
    r.get(v.h2);
    r.get(v.flags);
    r.get(v.env_level);
    r.get(v.env_div);
    r.get(v.env_phase);
    for (int k = 0; k < 2; ++k) {
        r.get(s.sweep_voice[vi][k].level);
        r.get(s.sweep_voice[vi][k].div);
    }
}

template <typename T>
T field(const uint8_t* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

// Beyond the bank numbers, addresses, the block position and the envelope phase must lie where
// the SPU can reach them: they index sound RAM and the decoded block directly.
bool voice_record_ok(const uint8_t* rec) {
    return field<uint32_t>(rec, 12) <= 31 && field<uint32_t>(rec, 16) <= 31 && field<uint32_t>(rec, 4) <= 0x7FFFF &&
           field<uint32_t>(rec, 8) <= 0x7FFFF && field<int32_t>(rec, 82) >= 0 && field<int32_t>(rec, 82) <= 31 &&
           field<uint32_t>(rec, 86) <= 0xFFF && field<int16_t>(rec, 95) >= 0 && rec[101] <= 3;
}

bool has_private(uint32_t length) { return s.ref_model ? length == 8577 : length == 6476; }

uint64_t sample_phase() {
    uint64_t now = psx_get_cycle_count();
    return now >= s.clock ? now - s.clock : 0;
}

}  // namespace

}  // namespace spu_detail

using namespace spu_detail;

int spu_snapshot_bytes() {
    return kCommonBytes + (s.priv.enabled ? kPrivateBytes : 0) + (s.ref_model ? kRefBytes : 0) + kTailBytes;
}

int spu_snapshot_len_ok(int length) {
    if (s.ref_model) return length == 5433 || length == 8577;
    return length == 3332 || length == 6476;
}

void spu_snapshot_write(uint8_t* buffer) {
    spu_catch_up();
    if (!buffer) return;
    Writer w{buffer};
    w.bytes(s.regs, sizeof s.regs);
    for (int v = 0; v < 24; ++v) put_voice(w, v);
    w.put(s.transfer_addr);
    w.put(s.keyon_count);
    w.put(s.endx_latch);
    w.put(s.kon_latch);
    w.put(s.koff_latch);
    w.put(s.irq_flag);
    w.put(s.noise_lfsr);
    w.put(s.noise_timer);
    w.put(s.rev_cur);
    w.put(s.rev_phase);
    w.put(s.rev_in_hold_l);
    w.put(s.rev_in_hold_r);
    w.put(s.rev_out_l);
    w.put(s.rev_out_r);
    w.put(s.capture_pos);
    for (int k = 0; k < 2; ++k) {
        w.put(s.sweep_main[k].level);
        w.put(s.sweep_main[k].div);
    }
    if (s.priv.enabled) {
        for (int i = 0; i < 24; ++i) {
            w.bytes(s.priv.params[i], sizeof s.priv.params[i]);
            w.put(s.priv.mode[i]);
            put_voice(w, 24 + i);
        }
    }
    if (s.ref_model) {
        w.bytes("SPK3", 4);
        w.put(s.src_kon_pending);
        w.put(s.src_koff_pending);
        w.bytes(s.src_play_delay, 24);
        for (const SrcDecode& d : s.src_decode) {
            w.bytes(d.ring, sizeof d.ring);
            w.put(d.rpos);
            w.put(d.wpos);
            w.put(d.count);
            w.put(d.shift);
            w.put(d.filter);
            w.put(d.rep_written);
        }
        w.bytes(s.src_rvb_in, sizeof s.src_rvb_in);
        w.bytes(s.src_rvb_out, sizeof s.src_rvb_out);
        w.put(s.src_rvb_pos);
    }
    w.put(s.tail_anchor);
    w.put(s.tail_carry);
    w.put((uint32_t)sample_phase());
}

int spu_snapshot_validate(const uint8_t* buffer, uint32_t length) {
    if (!buffer || !spu_snapshot_len_ok((int)length)) return 0;
    Reader r{buffer};
    uint64_t carry = r.peek_at<uint64_t>(length - 12);
    uint32_t phase = r.peek_at<uint32_t>(length - 4);
    if (carry > 767 || phase > 767) return 0;
    for (int v = 0; v < 24; ++v)
        if (!voice_record_ok(buffer + 512 + v * kVoiceBytes)) return 0;
    if (field<uint32_t>(buffer, 3248) > 0x7FFFF || field<uint32_t>(buffer, 3275) > 0x7FFFF ||
        field<uint32_t>(buffer, 3296) > 0x3FF)
        return 0;
    if (has_private(length)) {
        for (int i = 0; i < 24; ++i) {
            const uint8_t* rec = buffer + kCommonBytes + i * 131;
            if (rec[16] > 3 || !voice_record_ok(rec + 17)) return 0;
        }
    }
    if (s.ref_model) {
        const uint8_t* ref = buffer + length - (kRefBytes + kTailBytes);
        if (std::memcmp(ref, "SPK3", 4) != 0) return 0;
        uint32_t kon, koff;
        std::memcpy(&kon, ref + 4, 4);
        std::memcpy(&koff, ref + 8, 4);
        if ((kon | koff) > 0xFFFFFF) return 0;
        for (int v = 0; v < 24; ++v)
            if (ref[12 + v] > 4) return 0;
        for (int v = 0; v < 24; ++v) {
            const uint8_t* d = ref + 36 + v * 70 + 64;
            if (d[0] >= 32 || d[1] >= 32 || d[2] > 14 || d[3] > 15 || d[4] > 15 || d[5] > 1) return 0;
        }
        if (ref[2100] >= 64) return 0;
    }
    return 1;
}

int spu_snapshot_read(const uint8_t* buffer, uint32_t length) {
    if (!spu_snapshot_validate(buffer, length)) return 0;
    bool priv = has_private(length);
    s.priv.enabled = priv ? 1 : 0;
    if (!priv) clear_private_voices();
    Reader r{buffer};
    r.bytes(s.regs, sizeof s.regs);
    for (int v = 0; v < 24; ++v) get_voice(r, v);
    r.get(s.transfer_addr);
    r.get(s.keyon_count);
    r.get(s.endx_latch);
    r.get(s.kon_latch);
    r.get(s.koff_latch);
    r.get(s.irq_flag);
    r.get(s.noise_lfsr);
    r.get(s.noise_timer);
    r.get(s.rev_cur);
    r.get(s.rev_phase);
    r.get(s.rev_in_hold_l);
    r.get(s.rev_in_hold_r);
    r.get(s.rev_out_l);
    r.get(s.rev_out_r);
    r.get(s.capture_pos);
    for (int k = 0; k < 2; ++k) {
        r.get(s.sweep_main[k].level);
        r.get(s.sweep_main[k].div);
    }
    if (priv) {
        for (int i = 0; i < 24; ++i) {
            r.bytes(s.priv.params[i], sizeof s.priv.params[i]);
            r.get(s.priv.mode[i]);
            get_voice(r, 24 + i);
        }
    }
    if (s.ref_model) {
        r.p += 4;
        r.get(s.src_kon_pending);
        r.get(s.src_koff_pending);
        r.bytes(s.src_play_delay, 24);
        for (SrcDecode& d : s.src_decode) {
            r.bytes(d.ring, sizeof d.ring);
            r.get(d.rpos);
            r.get(d.wpos);
            r.get(d.count);
            r.get(d.shift);
            r.get(d.filter);
            r.get(d.rep_written);
        }
        r.bytes(s.src_rvb_in, sizeof s.src_rvb_in);
        r.bytes(s.src_rvb_out, sizeof s.src_rvb_out);
        r.get(s.src_rvb_pos);
    }
    uint32_t phase;
    r.get(s.tail_anchor);
    r.get(s.tail_carry);
    r.get(phase);
    spu_output_flush();
    uint64_t now = psx_get_cycle_count();
    uint64_t back = phase % (uint32_t)kSampleCycles;
    s.clock = now >= back ? now - back : now;
    s.clock_valid = true;
    return 1;
}

void spu_snapshot_part_digests(uint32_t digests[3]) {
    static uint8_t* scratch = nullptr;
    static size_t scratch_size = 0;
    if (!digests) return;
    digests[0] = digests[1] = digests[2] = 0;
    size_t need = (size_t)spu_snapshot_bytes();
    if (need > scratch_size) {
        uint8_t* grown = (uint8_t*)realloc(scratch, need);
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
    SpuEvent& e = s_events[s_event_index & (kEventSlots - 1)];
    std::memset(&e, 0, sizeof e);
    e.sequence = s_event_total;
    e.frame = (uint32_t)debug_frame_count();
    e.kind = kind;
    e.voice = (uint8_t)voice;
    e.address = address;
    if (voice >= 0 && voice < 24) {
        e.pitch = vreg(voice, V_PITCH);
        e.adsr_lo = vreg(voice, V_ADSR_LO);
        e.adsr_hi = vreg(voice, V_ADSR_HI);
        e.vol_l = vreg(voice, V_VOL_L);
        e.vol_r = vreg(voice, V_VOL_R);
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
    uint32_t start = (s_event_index - count) & (kEventSlots - 1);
    for (uint32_t i = 0; i < count; ++i) events[i] = s_events[(start + i) & (kEventSlots - 1)];
    return count;
}

void spu_event_reset() {
    uint64_t used = s_event_total < kEventSlots ? s_event_total : kEventSlots;
    std::memset(s_events, 0, sizeof(SpuEvent) * (size_t)used);
    s_event_index = 0;
    s_event_total = 0;
}

namespace {

uint32_t active_mask() {
    uint32_t m = 0;
    for (int v = 0; v < 24; ++v)
        if (s.voices[v].active) m |= 1u << v;
    return m;
}

int16_t debug_main_vol(int side) {
    uint16_t reg = s.regs[R_MAIN_VOL_L + side];
    if (reg & 0x8000) return (int16_t)(s.sweep_main[side].level / 2);
    return (int16_t)((int16_t)(uint16_t)(reg << 1) >> 1);
}

int16_t current_vol(int v, int side) {
    uint16_t reg = vreg(v, side);
    return (reg & 0x8000) ? s.sweep_voice[v][side].level : (int16_t)(uint16_t)(reg << 1);
}

}  // namespace

void spu_debug_info(SpuDebugInfo* info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->control = ctrl();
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
    if (!g) return;
    std::memset(g, 0, sizeof *g);
    g->control = ctrl();
    g->main_vol_l = s.regs[R_MAIN_VOL_L];
    g->main_vol_r = s.regs[R_MAIN_VOL_R];
    g->kon_latch = s.kon_latch & 0xFFFFFF;
    g->koff_latch = s.koff_latch & 0xFFFFFF;
    g->pmon = s.regs[R_PMON_LO] | ((uint32_t)s.regs[R_PMON_HI] << 16);
    g->non = s.regs[R_NON_LO] | ((uint32_t)s.regs[R_NON_HI] << 16);
    g->eon = s.regs[R_EON_LO] | ((uint32_t)s.regs[R_EON_HI] << 16);
    g->endx = s.endx_latch;
    g->active_mask = active_mask();
    g->irq_flag = s.irq_flag;
    g->reverb_enable = (ctrl() >> 7) & 1;
    g->irq_address = (uint32_t)s.regs[R_IRQ_ADDR] * 8;
    g->reverb_start = (uint32_t)s.regs[R_REV_START] * 8;
    g->reverb_pos = s.rev_cur;
    g->capture_pos = s.capture_pos;
    g->noise_lfsr = s.noise_lfsr;
    for (int v = 0; v < 24; ++v) {
        if (vreg(v, V_VOL_L) & 0x8000) g->sweep_mask_l |= 1u << v;
        if (vreg(v, V_VOL_R) & 0x8000) g->sweep_mask_r |= 1u << v;
    }
    g->main_sweep_bits = ((s.regs[R_MAIN_VOL_L] >> 15) & 1) | (((s.regs[R_MAIN_VOL_R] >> 15) & 1) << 1);
}

SpuVoiceState* spu_get_voice_state(uint32_t voice, SpuVoiceState* st) {
    if (!st) return nullptr;
    std::memset(st, 0, sizeof *st);
    if (voice > 23) return st;
    const Voice& v = s.voices[voice];
    int i = (int)voice;
    st->active = v.active;
    st->vol_l = vreg(i, V_VOL_L);
    st->vol_r = vreg(i, V_VOL_R);
    st->pitch = vreg(i, V_PITCH);
    st->start = vreg(i, V_START);
    st->adsr_lo = vreg(i, V_ADSR_LO);
    st->adsr_hi = vreg(i, V_ADSR_HI);
    st->repeat = vreg(i, V_REPEAT);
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
