// Audio trace: per-tap counters and an event ring shared by the SPU, CD-ROM, DMA and the host
// audio pump. Tap 2 is fed from the audio device thread, hence relaxed atomics throughout.
#include <atomic>
#include <cstring>

#include "psx/spu.h"

namespace {

// Resident in full once wrapped; as deep as the most the debug server's reader asks for (256 KiB).
constexpr uint32_t kSlots = 1u << 13;

// Totals for one tap. Relaxed order keeps each counter whole but not the set consistent: a reader
// may see new nonzero counts beside an old frame total.
struct Tap {
    std::atomic<uint64_t> frames, nonzero, audible;
    std::atomic<int32_t> peak;
    std::atomic<int> rate;
};

Tap s_taps[4];
// The ring and the counters below it are plain variables, so unlike the taps they give no
// protection to calls from two threads.
AudioTraceEvent s_events[kSlots];
uint64_t s_total;
int s_noted_frame;
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mutes, s_unmutes;
uint32_t s_high_water;
// Starts at the maximum so the first type 2 event always lowers it; audio_trace_get_stats turns an
// untouched value into 0.
uint32_t s_low_water = 0xFFFFFFFFu;

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

void audio_trace_init() {
    for (Tap& t : s_taps) {
        t.frames.store(0, kRelaxed);
        t.nonzero.store(0, kRelaxed);
        t.audible.store(0, kRelaxed);
        t.peak.store(0, kRelaxed);
        t.rate.store(44100, kRelaxed);
    }
    // Only slots that were written need clearing, which avoids touching the rest of the ring. This
    // must be worked out before s_total is reset.
    uint64_t used = s_total < kSlots ? s_total : kSlots;
    std::memset(s_events, 0, sizeof(AudioTraceEvent) * (size_t)used);
    s_total = 0;
    s_noted_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mutes = s_unmutes = 0;
    s_high_water = 0;
    s_low_water = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(uint32_t tap, int rate) {
    if (tap > 3 || rate == 0) return;
    s_taps[tap].rate.store(rate, kRelaxed);
}

int audio_trace_tap_rate(uint32_t tap) {
    if (tap > 3) return 44100;
    int r = s_taps[tap].rate.load(kRelaxed);
    // Zero means audio_trace_init has not run yet, so the default rate stands in.
    return r ? r : 44100;
}

void audio_trace_note_frame(int frame) { s_noted_frame = frame; }

// Takes interleaved stereo, two samples per frame, and judges a frame by its louder side: (-300,
// 100) counts as nonzero and audible, (0, -5) only as nonzero. Counts are gathered locally, so the
// atomics are touched once per call.
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count) {
    if (!frames || count <= 0 || tap > 3) return;
    Tap& t = s_taps[tap];
    uint64_t nonzero = 0, audible = 0;
    // The peak is loaded and stored separately, so each tap needs a single feeding thread; with
    // two, a higher peak could be overwritten.
    int32_t peak = t.peak.load(kRelaxed);
    for (int i = 0; i < count; ++i) {
        int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // Widened to 32 bits first, so -32768 becomes 32768 instead of overflowing.
        int32_t p = l < 0 ? -l : l;
        int32_t q = r < 0 ? -r : r;
        if (q > p) p = q;
        if (p > 0) nonzero++;
        if (p > 256) audible++;
        if (p > peak) peak = p;
    }
    t.nonzero.fetch_add(nonzero, kRelaxed);
    t.audible.fetch_add(audible, kRelaxed);
    t.peak.store(peak, kRelaxed);
    t.frames.fetch_add((uint64_t)count, kRelaxed);
}

// Advances the frame total alone, so the tap's position keeps moving while nothing is played.
void audio_trace_silence(uint32_t tap, int count) {
    if (count <= 0 || tap > 3) return;
    s_taps[tap].frames.fetch_add((uint64_t)count, kRelaxed);
}

void audio_trace_event(uint32_t type, int a, uint32_t b) {
    // The mask works as a modulus because kSlots is a power of two. Once 8192 events are in, each
    // new one replaces the oldest.
    AudioTraceEvent& e = s_events[s_total & (kSlots - 1)];
    e.sequence = s_total;
    e.tap0_frames = s_taps[0].frames.load(kRelaxed);
    e.frame = s_noted_frame;
    e.type = (uint16_t)type;
    e.zero = 0;
    e.a = a;
    e.b = b;
    s_total++;
    switch (type) {
        // Only for this type is b read as a queue level, feeding both water marks.
        case 2:
            s_pump_calls++;
            if (b > s_high_water) s_high_water = b;
            if (b < s_low_water) s_low_water = b;
            break;
        case 3: s_pump_skips++; break;
        case 4: s_underruns++; break;
        case 5: s_mutes++; break;
        case 6: s_unmutes++; break;
        default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats* st) {
    if (!st) return;
    std::memset(st, 0, sizeof *st);
    for (int i = 0; i < 4; ++i) {
        st->frames[i] = s_taps[i].frames.load(kRelaxed);
        st->nonzero[i] = s_taps[i].nonzero.load(kRelaxed);
        st->audible[i] = s_taps[i].audible.load(kRelaxed);
        st->peak[i] = s_taps[i].peak.load(kRelaxed);
    }
    st->pump_calls = s_pump_calls;
    st->pump_skips = s_pump_skips;
    st->underruns = s_underruns;
    st->queue_high_water = s_high_water;
    st->queue_low_water = s_low_water == 0xFFFFFFFFu ? 0 : s_low_water;
    st->mutes = s_mutes;
    st->unmutes = s_unmutes;
    st->events_total = s_total;
}

uint64_t audio_trace_tap_total(uint32_t tap) { return tap > 3 ? 0 : s_taps[tap].frames.load(kRelaxed); }

uint64_t audio_trace_events_total() { return s_total; }

// Copies the newest events, oldest first. With s_total at 10000 and count 100, start is 9900,
// which lies in slot 9900 - 8192 = 1708. At most 8192 can be returned.
uint32_t audio_trace_events_get(AudioTraceEvent* events, uint32_t count) {
    if (!events || count == 0) return 0;
    uint64_t available = s_total < kSlots ? s_total : kSlots;
    uint32_t n = count < available ? count : (uint32_t)available;
    uint64_t start = s_total - n;
    for (uint32_t i = 0; i < n; ++i) events[i] = s_events[(start + i) & (kSlots - 1)];
    return n;
}

int64_t audio_trace_dump_wav(uint32_t, const char*, int64_t, int64_t) { return -1; }
