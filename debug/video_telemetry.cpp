// Present cadence telemetry: counters, the interval ring under a sequence lock and the composition
// record under its own generation counter.
#include "debug/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "debug/host_timing.h"
#include "debug/present_shot.h"

namespace {

std::atomic<uint64_t> s_presents{0};
std::atomic<uint64_t> s_errors{0};
// Stays 0 until a present reports a status of 0 or more; a negative status still counts as a
// present.
std::atomic<int32_t> s_status_available{0};
// Sequence lock of the interval ring: odd while a present is writing, even when the data is whole.
// It relies on presents coming from one thread at a time.
std::atomic<uint64_t> s_cadence_version{0};
// Set by a reader and consumed by the next present, so the count is changed by the writer alone.
std::atomic<uint8_t> s_cadence_reset{0};
std::atomic<uint64_t> s_last_present_us{0};
std::atomic<uint8_t> s_have_last{0};
// Intervals recorded since the last reset, not capped at the ring size; modulo kCadenceRing it
// gives the next slot.
std::atomic<uint64_t> s_cadence_count{0};
std::atomic<uint32_t> s_intervals[kCadenceRing];

// 0 until the first composition is recorded, then odd during a write and even after it.
std::atomic<uint32_t> s_compose_gen{0};
std::atomic<int32_t> s_compose[8];

}  // namespace

void psx_video_telemetry_present(int status) { psx_video_telemetry_present_at(status, host_clock_us()); }

void psx_video_telemetry_present_at(int status, uint64_t now_us) {
    if (status >= 0) s_status_available.store(1, std::memory_order_relaxed);
    // A failed present leaves the last time alone, so the next interval runs from the previous
    // successful one.
    if (status == 0) {
        s_errors.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    s_presents.fetch_add(1, std::memory_order_relaxed);
    s_cadence_version.fetch_add(1, std::memory_order_acq_rel);  // odd: writing
    // The present that carries out a reset records no interval; its time becomes the start of the
    // next one.
    if (s_cadence_reset.exchange(0, std::memory_order_acq_rel)) {
        s_cadence_count.store(0, std::memory_order_relaxed);
    } else if (s_have_last.load(std::memory_order_relaxed)) {
        const uint64_t last = s_last_present_us.load(std::memory_order_relaxed);
        // A clock that has not moved on records nothing, which keeps every stored interval at 1 us
        // or more.
        if (now_us > last) {
            const uint64_t gap = now_us - last;
            const uint64_t n = s_cadence_count.load(std::memory_order_relaxed);
            // Gaps beyond 32 bits, about 71 minutes, are held at the maximum instead of wrapping
            // to a short interval.
            s_intervals[n % kCadenceRing].store(gap > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(gap),
                                                std::memory_order_relaxed);
            s_cadence_count.store(n + 1, std::memory_order_relaxed);
        }
    }
    s_last_present_us.store(now_us, std::memory_order_relaxed);
    s_have_last.store(1, std::memory_order_relaxed);
    s_cadence_version.fetch_add(1, std::memory_order_release);  // even: published
}

void psx_video_telemetry_compose(int kind, int scale, int src_w, int src_h, int out_w, int out_h, int view_w,
                                 int view_h) {
    const int32_t v[8] = {kind, scale, src_w, src_h, out_w, out_h, view_w, view_h};
    // Odd from here until the second increment, which tells the snapshot reader to discard a mixed
    // set of eight values.
    s_compose_gen.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < 8; ++i) s_compose[i].store(v[i], std::memory_order_relaxed);
    s_compose_gen.fetch_add(1, std::memory_order_release);
}

// Copies the newest intervals under the sequence lock, then works out the figures from the copy.
// After three disturbed attempts out stays zeroed with valid 0.
void psx_video_telemetry_cadence(int window_ms, int reset, VideoCadenceStats* out) {
    if (!out) return;
    *out = VideoCadenceStats{};
    // On the heap, not thread-local: static TLS is cleared for every thread the program starts.
    const std::unique_ptr<uint32_t[]> values(new uint32_t[kCadenceRing]);
    uint32_t n = 0;
    bool valid = false;
    for (int attempt = 0; attempt < 3 && !valid; ++attempt) {
        const uint64_t version = s_cadence_version.load(std::memory_order_acquire);
        if (version & 1) continue;
        n = 0;
        // A reset still waiting for its present already reads as an empty ring: valid, with 0
        // swaps.
        if (!s_cadence_reset.load(std::memory_order_acquire)) {
            const uint64_t count = s_cadence_count.load(std::memory_order_relaxed);
            const uint64_t held = std::min<uint64_t>(count, kCadenceRing);
            const uint64_t limit = window_ms < 1 ? ~0ull : uint64_t(window_ms) * 1000u;
            uint64_t sum = 0;
            for (uint64_t back = 1; back <= held; ++back) {
                const uint32_t v = s_intervals[(count - back) % kCadenceRing].load(std::memory_order_relaxed);
                // Only whole intervals inside the window count. With a 50 ms window and intervals
                // of 16,667 us, two fit (33,334) and the third would reach 50,001.
                if (sum + v > limit) break;
                sum += v;
                values[n++] = v;
            }
        }
        // Keeps the relaxed loads above from moving past the second version read, on which the
        // check depends.
        std::atomic_thread_fence(std::memory_order_acquire);
        valid = s_cadence_version.load(std::memory_order_relaxed) == version;
    }
    // Requested after the copy, so this call still reports the intervals it is about to discard;
    // it is requested even when the copy failed.
    if (reset) s_cadence_reset.store(1, std::memory_order_release);
    if (!valid) return;
    out->valid = 1;
    out->swaps = n;
    if (n == 0) return;
    std::sort(values.get(), values.get() + n);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += values[i];
    out->mean_us = uint32_t(sum / n);
    // Percentiles are indexes into the sorted copy: with 60 intervals, p50 takes index 30, p95
    // index 56, p99 index 58 and the maximum index 59.
    out->p50_us = values[n / 2];
    out->p95_us = values[(95 * (n - 1)) / 100];
    out->p99_us = values[(99 * (n - 1)) / 100];
    out->max_us = values[n - 1];
    // A hitch is an interval over one and a half times the median, compared in whole numbers: with
    // a median of 16,667 us it starts at 25,001.
    for (uint32_t i = 0; i < n; ++i)
        if (2ull * values[i] > 3ull * out->p50_us) out->hitches++;
    out->span_ms = double(sum) / 1000.0;
    out->fps = sum ? double(n) * 1000000.0 / double(sum) : 0.0;
}

// Writes object members without the enclosing braces. The result is the length of the full text,
// so a value of size or more means the text was cut.
int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, int size) {
    if (!buf || size < 1) return 0;
    VideoCadenceStats s{};
    psx_video_telemetry_cadence(window_ms, reset, &s);
    const int n = std::snprintf(buf, size_t(size),
                                "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                                "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                                "\"hitches\":%u",
                                s.valid ? "true" : "false", s.swaps, s.span_ms, s.fps, s.mean_us, s.p50_us, s.p95_us,
                                s.p99_us, s.max_us, s.hitches);
    return n < 0 ? 0 : n;
}

void psx_video_telemetry_snapshot(VideoTelemetrySnapshot* out) {
    if (!out) return;
    *out = VideoTelemetrySnapshot{};
    // These counters stand outside the generation check and are filled even when no composition
    // can be read.
    out->presents = s_presents.load(std::memory_order_relaxed);
    out->errors = s_errors.load(std::memory_order_relaxed);
    out->status_available = s_status_available.load(std::memory_order_relaxed);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t gen = s_compose_gen.load(std::memory_order_acquire);
        if (gen == 0 || (gen & 1)) continue;
        int32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = s_compose[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // A changed generation means a write overlapped the copy, so the values are dropped and
        // read again, three attempts in all.
        if (s_compose_gen.load(std::memory_order_relaxed) != gen) continue;
        out->valid = 1;
        out->kind = v[0];
        out->scale = v[1];
        out->src_w = v[2];
        out->src_h = v[3];
        out->out_w = v[4];
        out->out_h = v[5];
        out->view_w = v[6];
        out->view_h = v[7];
        return;
    }
}

int psx_video_telemetry_capture(const char* path) {
    // strnlen stops looking at 512, so at most 511 characters are accepted.
    if (!path || strnlen(path, 512) >= 512) return 0;
    return present_shot_request(path);
}
