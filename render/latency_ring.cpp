/*
 * Keeps timestamps for the latest frames in a fixed ring and reports them as JSON, either as
 * statistics or frame by frame. latency_ring_frame_begin opens a record, and the mark and restamp
 * calls then write into that newest record, so they do nothing before the first frame. Both
 * reports walk back from the running frame total and fetch each record through held, which rejects
 * slots that no longer belong to the frame asked for. Everything works on the single global s_lat,
 * including the replaceable clock.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "render/frame_timing.h"

namespace {

// Times are in ticks of the current clock, and 0 means the stage was not reached. frame tells
// which frame occupies the slot.
struct LatencyRecord {
    uint64_t input, paced, swap_begin, swap_end, frame;
};

uint64_t counter_now() { return platform::mono_ns(); }

// total counts every frame begun and does not wrap with the ring. Masking with kLatencyRingSize -
// 1 picks the slot, which requires the size to be a power of two.
struct LatencyRing {
    LatencyRecord records[kLatencyRingSize];
    uint64_t total = 0;
    char backend[16] = "?";
    int present_mode = 1;
    uint64_t (*now)() = counter_now;
    uint64_t frequency = 1'000'000'000;
};
LatencyRing s_lat;

LatencyRecord* current() { return s_lat.total ? &s_lat.records[(s_lat.total - 1) & (kLatencyRingSize - 1)] : nullptr; }

// The second test matters before any frame has begun: the zeroed slot 0 already carries frame
// number 0 and would otherwise pass for a real record.
const LatencyRecord* held(uint64_t frame) {
    const LatencyRecord& r = s_lat.records[frame & (kLatencyRingSize - 1)];
    return r.frame == frame && frame < s_lat.total ? &r : nullptr;
}

// At 1,000,000,000 ticks a second this is 0.001. A zero frequency counts as one tick a second,
// which avoids the division.
double us_per_tick() { return s_lat.frequency ? 1'000'000.0 / double(s_lat.frequency) : 1'000'000.0; }

struct Stats {
    double mean = 0, min = 0, max = 0, p50 = 0, p95 = 0;
    int n = 0;
};
// Sorts the caller's list in place. Percentiles are picked by truncated index without
// interpolation: ten values give v[5] for p50 and v[9] for p95. An empty list gives zeros.
Stats stats_of(std::vector<double>& v) {
    Stats s;
    s.n = int(v.size());
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / double(v.size());
    s.min = v.front();
    s.max = v.back();
    s.p50 = v[size_t(0.5 * double(v.size()))];
    s.p95 = v[std::min(v.size() - 1, size_t(0.95 * double(v.size())))];
    return s;
}

// Appends without ever writing past size; returns false once the buffer is full.
struct Out {
    char* buf;
    size_t size;
    size_t len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!buf || len >= size) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, so len is held at size - 1, on the terminator.
        // Later calls then add no text.
        if (n > 0) len = std::min(size - 1, len + size_t(n));
    }
};

}  // namespace

// A null clock restores the built-in one together with its nanosecond frequency, ignoring the
// argument. Stamps already stored are not converted.
void latency_ring_set_clock(uint64_t (*now)(), uint64_t frequency) {
    s_lat.now = now ? now : counter_now;
    s_lat.frequency = now ? frequency : 1'000'000'000;
}

uint64_t latency_ring_frame_begin() {
    LatencyRecord& r = s_lat.records[s_lat.total & (kLatencyRingSize - 1)];
    // Resetting the whole slot keeps stamps of the frame that used it before from appearing in
    // this one.
    r = LatencyRecord{0, 0, 0, 0, s_lat.total};
    s_lat.total++;
    r.input = s_lat.now();
    return r.input;
}

void latency_ring_mark(int stage) {
    LatencyRecord* r = current();
    if (!r) return;
    uint64_t* field = stage == 1 ? &r->paced : stage == 2 ? &r->swap_begin : stage == 3 ? &r->swap_end : nullptr;
    if (field) *field = s_lat.now();
}

void latency_ring_restamp_input() {
    if (LatencyRecord* r = current()) r->input = s_lat.now();
}

void latency_ring_set_backend(const char* name) {
    if (!name) return;
    std::strncpy(s_lat.backend, name, sizeof s_lat.backend - 1);
    // strncpy adds no terminator when the name fills the space, so it is set here; up to 15
    // characters are kept.
    s_lat.backend[sizeof s_lat.backend - 1] = '\0';
}

void latency_ring_set_present_mode(int mode) { s_lat.present_mode = mode; }

uint64_t latency_ring_total() { return s_lat.total; }

int latency_ring_summary_json(char* buffer, size_t size, int frames) {
    if (!buffer || size == 0) return 0;
    const uint64_t want = frames <= 0 ? 240 : uint64_t(frames);
    // Limiting n to total keeps total - n from wrapping below zero.
    const uint64_t n = std::min({want, s_lat.total, uint64_t(kLatencyRingSize)});
    const double k = us_per_tick();
    std::vector<double> lists[4];
    const auto span = [&](std::vector<double>& list, uint64_t from, uint64_t to) {
        // Pairs with an unset or reversed stamp are left out, so the n values in the report can
        // differ. A restamped input can be later than a stage marked before it.
        if (from && to && to >= from) list.push_back(double(to - from) * k);
    };
    for (uint64_t f = s_lat.total - n; f < s_lat.total; f++) {
        const LatencyRecord* r = held(f);
        if (!r) continue;
        // The period needs the previous frame, even one just before the window. In a full ring the
        // oldest frame has lost its predecessor and adds no period.
        if (f > 0)
            if (const LatencyRecord* p = held(f - 1); p && p->input && p->input <= r->input)
                lists[0].push_back(double(r->input - p->input) * k);
        span(lists[1], r->input, r->swap_begin);
        span(lists[2], r->swap_begin, r->swap_end);
        span(lists[3], r->input, r->paced);
    }
    static const char* const names[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    Out o{buffer, size};
    o.add("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_lat.backend, s_lat.present_mode,
          (unsigned long long)s_lat.total);
    for (int i = 0; i < 4; i++) {
        const Stats s = stats_of(lists[i]);
        o.add("%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
              i ? "," : "", names[i], s.mean, s.min, s.max, s.p50, s.p95, s.n);
    }
    o.add("}");
    return int(o.len);
}

int latency_ring_dump_json(char* buffer, size_t size, int frames) {
    if (!buffer || size == 0) return 0;
    const uint64_t want = frames < 1 ? 120 : uint64_t(frames);
    const uint64_t n = std::min({want, s_lat.total, uint64_t(kLatencyRingSize)});
    const double k = us_per_tick();
    Out o{buffer, size};
    o.add("[");
    bool first = true;
    uint64_t base = 0;
    // An unset stage becomes -1. Converting before subtracting lets a stamp older than base come
    // out negative instead of wrapping.
    const auto rel = [&](uint64_t t) { return t ? (double(t) - double(base)) * k : -1.0; };
    for (uint64_t f = s_lat.total - n; f < s_lat.total; f++) {
        const LatencyRecord* r = held(f);
        if (!r) continue;
        // Each record needs room for itself and the closing bracket.
        if (size - o.len < 128) break;
        if (first) base = r->input;
        o.add("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", first ? "" : ",",
              (unsigned long long)r->frame, (double(r->input) - double(base)) * k, rel(r->paced),
              rel(r->swap_begin), rel(r->swap_end));
        first = false;
    }
    o.add("]");
    return int(o.len);
}
