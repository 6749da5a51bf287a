// CD-audio input ring, output ring and the private voices that mods play.
#include <bit>
#include <cstring>

#include "psx/cycle_clock.h"
#include "psx/spu.h"
#include "psx/state_section.h"
#include "runtime/spu/spu_internal.h"

namespace spu_detail {

// The frames lie in memory as the ring's words (left in the low half on the little-endian host),
// so they are copied in at most two pieces; a full ring drops its oldest frames.
void output_push(const int16_t* frames, int count) {
    static_assert(std::endian::native == std::endian::little);
    State& s = spu_state();
    SpuOutputRing& o = s.out;
    if (count <= 0) return;
    uint32_t n = (uint32_t)count;
    // The total is taken before n is trimmed, so the drop count below also includes frames of an
    // oversized push that are never stored.
    uint32_t total = o.count + n;
    uint32_t tail = (o.head + o.count) & (kOutRingFrames - 1);
    // Only the newest 16384 frames can survive, so the write position moves on by the skipped ones
    // to stay in line with the head computed below. Pushing 16484 frames into an empty ring at
    // head 0 starts writing at 100, and the head also ends at 100.
    if (n > kOutRingFrames) {
        tail = (tail + (n - kOutRingFrames)) & (kOutRingFrames - 1);
        frames += 2 * (size_t)(n - kOutRingFrames);
        n = kOutRingFrames;
    }
    uint32_t first = n < kOutRingFrames - tail ? n : kOutRingFrames - tail;
    std::memcpy(&o.frames[tail], frames, 4 * (size_t)first);
    std::memcpy(&o.frames[0], frames + 2 * (size_t)first, 4 * (size_t)(n - first));
    if (total > kOutRingFrames) {
        uint32_t dropped = total - kOutRingFrames;
        o.drops += dropped;
        o.head = (o.head + dropped) & (kOutRingFrames - 1);
        o.count = kOutRingFrames;
    } else {
        o.count = total;
    }
}

bool cd_take(int16_t* l, int16_t* r) {
    State& s = spu_state();
    SpuCdAudioRing& c = s.cd;
    // On an empty ring the outputs are left untouched, so the caller has to preset them.
    if (c.count == 0) return false;
    *l = c.frames[c.read_pos][0];
    *r = c.frames[c.read_pos][1];
    c.read_pos = (c.read_pos + 1) % kCdRingFrames;
    c.count--;
    return true;
}

}  // namespace spu_detail

using namespace spu_detail;

void spu_cd_audio_push(const int16_t* frames, int count) {
    State& s = spu_state();
    // Samples already due must be rendered against the old queue first; otherwise they would
    // consume frames that arrive only now.
    spu_catch_up();
    if (!frames || count <= 0) return;
    SpuCdAudioRing& c = s.cd;
    uint32_t n = (uint32_t)count;
    if (n > kCdRingFrames) {
        c.overflow += n - kCdRingFrames;
        frames += 2 * (size_t)(n - kCdRingFrames);
        n = kCdRingFrames;
    }
    // The oldest queued frames make room for the new ones, which keeps count within the ring and
    // leaves the write position on free slots.
    if (c.count + n > kCdRingFrames) {
        uint32_t excess = c.count + n - kCdRingFrames;
        c.overflow += excess;
        c.read_pos = (c.read_pos + excess) % kCdRingFrames;
        c.count -= excess;
    }
    for (uint32_t i = 0; i < n; ++i) {
        c.frames[c.write_pos][0] = frames[2 * i];
        c.frames[c.write_pos][1] = frames[2 * i + 1];
        c.write_pos = (c.write_pos + 1) % kCdRingFrames;
    }
    c.count += n;
    // Only stored frames are counted here. The mixer also tests this counter for being nonzero
    // before it records underflows, so silence ahead of the first push is not counted as one.
    c.pushed += n;
    audio_trace_pcm(1, frames, (int)n);
    audio_trace_event(7, (int)(uint32_t)psx_get_cycle_count(), c.count);
}

void spu_cd_audio_reset() { std::memset(&spu_state().cd, 0, sizeof(SpuCdAudioRing)); }

namespace spu_detail {
namespace {

// The frames queued, oldest first: a count, then the frames from the read position on, wrapping
// at the end of the ring.
void cd_fields(StateSection& io, SpuCdAudioRing& c, uint32_t& n) {
    // Sizing, writing and reading share this one layout. When reading, this call fills n from the
    // buffer, so the piece lengths must be worked out after it.
    io.field(n);
    const uint32_t first = n < kCdRingFrames - c.read_pos ? n : kCdRingFrames - c.read_pos;
    if (first) io.bytes(c.frames[c.read_pos], 4 * first);
    if (n > first) io.bytes(c.frames[0], 4 * (n - first));
}

}  // namespace
}  // namespace spu_detail

int spu_cd_snapshot_bytes() {
    State& s = spu_state();
    uint32_t n = s.cd.count;
    StateSection io = StateSection::sizing();
    cd_fields(io, s.cd, n);
    return (int)io.offset();
}

void spu_cd_snapshot_write(uint8_t* buffer) {
    State& s = spu_state();
    if (!buffer) return;
    uint32_t n = s.cd.count;
    // The buffer must hold as many bytes as spu_cd_snapshot_bytes reports for the present queue;
    // rendering or pushing between the caller's size query and this write can change that size.
    StateSection io = StateSection::writing(buffer, (uint32_t)spu_cd_snapshot_bytes());
    cd_fields(io, s.cd, n);
}

int spu_cd_snapshot_validate(const uint8_t* buffer, uint32_t length) {
    if (!buffer || length < 4) return 0;
    const uint32_t n = StateSection::reading(buffer, length).peek<uint32_t>(0);
    // Bounding the count first keeps 4 + 4 * n from wrapping in the exact length test that
    // follows.
    if (n > kCdRingFrames) return 0;
    return length == 4 + 4 * n ? 1 : 0;
}

int spu_cd_snapshot_read(const uint8_t* buffer, uint32_t length) {
    State& s = spu_state();
    if (!spu_cd_snapshot_validate(buffer, length)) return 0;
    SpuCdAudioRing& c = s.cd;
    uint32_t n = 0;
    // The frames are laid out again from slot 0, whatever the read position was when they were
    // saved. Validation has already passed, so a rejected buffer leaves the queue as it was.
    c.read_pos = 0;
    StateSection io = StateSection::reading(buffer, length);
    cd_fields(io, c, n);
    c.count = n;
    // A completely full ring wraps the write position back to 0, the same slot as the read
    // position; only count tells full from empty.
    c.write_pos = n % kCdRingFrames;
    return 1;
}

int spu_output_available() { return (int)spu_state().out.count; }

uint32_t spu_output_pop(int16_t* buffer, uint32_t count) {
    State& s = spu_state();
    if (!buffer || count == 0) return 0;
    SpuOutputRing& o = s.out;
    // Fewer frames than asked for may come back; the rest of the buffer is not filled.
    uint32_t n = count < o.count ? count : o.count;
    uint32_t first = n < kOutRingFrames - o.head ? n : kOutRingFrames - o.head;
    std::memcpy(buffer, &o.frames[o.head], 4 * (size_t)first);
    std::memcpy(buffer + 2 * (size_t)first, &o.frames[0], 4 * (size_t)(n - first));
    o.head = (o.head + n) & (kOutRingFrames - 1);
    o.count -= n;
    return n;
}

void spu_output_drop(uint32_t n) {
    State& s = spu_state();
    SpuOutputRing& o = s.out;
    // Clamping keeps count from wrapping below zero. Frames discarded here are not added to the
    // overflow drops.
    if (n > o.count) n = o.count;
    o.head = (o.head + n) & (kOutRingFrames - 1);
    o.count -= n;
}

void spu_output_flush() {
    State& s = spu_state();
    s.out.head = 0;
    s.out.count = 0;
}

uint64_t spu_output_overflow_drops() { return spu_state().out.drops; }

int spu_private_voice_play(uint32_t voice, uint32_t bank, const int16_t* params, uint32_t mode) {
    State& s = spu_state();
    // Bank 0 is refused because the block reader takes it to mean SPU RAM. params must hold 8
    // words in the order of a voice's registers; mode bit 0 selects noise and bit 1 the reverb
    // send.
    if (voice > 23 || bank < 1 || bank > 31 || !s.banks[bank].data || !params || mode > 3) return 0;
    s.priv.enabled = 1;
    std::memcpy(s.priv.params[voice], params, sizeof s.priv.params[voice]);
    s.priv.mode[voice] = (uint8_t)mode;
    int vi = 24 + (int)voice;
    Voice& v = s.voices[vi];
    std::memset(&v, 0, sizeof v);
    v.bank = bank;
    v.env_phase = PHASE_ATTACK;
    v.active = 1;
    // Position 28 is one past the last decoded sample, so the first rendered sample decodes a
    // block before reading any.
    v.position = 28;
    // Addresses come in 8-byte units and are rounded down to a 16-byte block: 0x0201 becomes
    // 0x1008 and then 0x1000.
    v.cur_addr = ((uint32_t)(uint16_t)params[3] * 8) & 0x7FFF0;
    v.rep_addr = ((uint32_t)(uint16_t)params[7] * 8) & 0x7FFF0;
    for (int side = 0; side < 2; ++side) {
        Sweep& sw = s.sweep_voice[vi][side];
        sw.div = 0;
        uint16_t w = (uint16_t)params[side];
        // A fixed volume also sets the sweep level; a volume word with the sweep bit carries on
        // from the level already there.
        if (!(w & 0x8000)) sw.level = (int16_t)(uint16_t)(w << 1);
    }
    s.keyon_count++;
    spu_event_record(SPU_EVENT_KEYON, vi, v.cur_addr);
    return 1;
}

void spu_private_voice_stop(uint32_t mask) {
    State& s = spu_state();
    for (int i = 0; i < 24; ++i) {
        if (!(mask & (1u << i))) continue;
        Voice& v = s.voices[24 + i];
        if (!v.active) continue;
        spu_event_record(SPU_EVENT_KEYOFF, 24 + i, v.cur_addr);
        // The voice fades from its present level at the release rate in its parameters and stays
        // active until the mixer sees the level at zero.
        v.env_phase = PHASE_RELEASE;
        v.env_div = 0;
    }
}

int spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right) {
    State& s = spu_state();
    if (voice > 23) return 0;
    s.priv.params[voice][0] = left;
    s.priv.params[voice][1] = right;
    for (int side = 0; side < 2; ++side) {
        Sweep& sw = s.sweep_voice[24 + voice][side];
        sw.div = 0;
        uint16_t w = (uint16_t)(side ? right : left);
        if (!(w & 0x8000)) sw.level = (int16_t)(uint16_t)(w << 1);
    }
    return 1;
}

uint32_t spu_private_voice_active() {
    State& s = spu_state();
    uint32_t m = 0;
    for (int i = 0; i < 24; ++i)
        if (s.voices[24 + i].active) m |= 1u << i;
    return m;
}
