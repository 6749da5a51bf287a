// The host clock, the span ring, the frame stamp ring and the inert sampler.
#include "debug/host_timing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

// 0 means that no thread has set the origin yet.
std::atomic<uint64_t> s_origin{0};

// A slot is written only while its flag is held; the stored sequence (plus one) goes last so a
// reader that sees it sees the whole record.
struct SpanSlot {
    std::atomic<uint32_t> flag{0};
    // Sequence plus one, so that 0 marks a slot never written and sequence 0 can still be told
    // apart.
    std::atomic<uint64_t> seq1{0};
    HostSpanRecord rec{};
};
struct StampSlot {
    std::atomic<uint32_t> flag{0};
    std::atomic<uint64_t> seq1{0};
    uint64_t time_us = 0;
    int32_t frame = 0, value = 0, value2 = 0;
    uint32_t page_faults = 0, read_kib = 0;
};

SpanSlot s_spans[kHostSpanRing];
StampSlot s_stamps[kHostFrameStampRing];
std::atomic<uint64_t> s_span_total{0};
std::atomic<uint64_t> s_stamp_total{0};
// Spans are tagged with this frame; it stays 0 until the first stamp.
std::atomic<uint32_t> s_latest_frame{0};
// The default id equals no running thread, so spans before the first stamp are recorded with
// on_main 0.
std::atomic<std::thread::id> s_stamp_thread{};

// Tries once and never waits. On failure the caller gives up its record or read, which keeps the
// recorders from stalling a thread. The acquire pairs with the release store in release(), so the
// next holder sees the whole slot.
bool take(std::atomic<uint32_t>& flag) {
    uint32_t expected = 0;
    return flag.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}
void release(std::atomic<uint32_t>& flag) { flag.store(0, std::memory_order_release); }

// Minor and major faults of the whole process since its start; a per-frame figure is the
// difference of two stamps.
uint32_t page_faults() {
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    return uint32_t(ru.ru_minflt + ru.ru_majflt);
}

// The file stays open, and each pread at offset 0 fetches fresh counters. rchar is a running byte
// total: "rchar: 4096000" gives 4000. Where the file cannot be opened, the result is 0 for the
// whole run.
uint32_t read_kib() {
    static int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* rchar = std::strstr(text, "rchar:");
    return rchar ? uint32_t(std::strtoull(rchar + 6, nullptr, 10) / 1024) : 0;
}

// Indexed by the span kind, so the order is fixed. A new name also needs the bound of 16 in
// host_span_kind_name raised.
const char* const kSpanKinds[] = {"none",         "autocapture_tick", "provider_poll",      "publish_commit",
                                  "loader_rescan", "dll_register",     "lazy_load",          "capture_on_dma",
                                  "capture_before_dma", "ac_request",  "ac_done_join",       "ac_prepare_image",
                                  "ac_child",      "overlay_dispatch", "mod_work",           "frame_present",
                                  "disc_read"};

}  // namespace

uint64_t host_clock_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t now = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
    uint64_t origin = s_origin.load(std::memory_order_relaxed);
    if (origin == 0) {
        // A clock reading of 0 is stored as 1, since 0 would leave the origin looking unset.
        const uint64_t mine = now ? now : 1;
        // If another thread set the origin first, the failed exchange loads that value into
        // origin, and both threads count from the same moment.
        origin = s_origin.compare_exchange_strong(origin, mine) ? mine : origin;
    }
    // A thread that read the clock just before the winner would get a negative difference; it gets
    // 0 instead of a huge unsigned number.
    return now > origin ? now - origin : 0;
}

uint64_t host_span_begin() { return host_clock_us(); }

void host_span_end(int kind, uint64_t start_us, int arg) {
    const uint64_t now = host_clock_us();
    if (now < start_us) return;
    host_span_record(kind, start_us, now - start_us, arg);
}

void host_span_record(int kind, uint64_t start_us, uint64_t duration_us, int arg) {
    // Short spans are dropped before a sequence number is taken, so they neither use up the ring
    // nor leave gaps.
    if (duration_us < 50) return;
    // The number is claimed before the slot. If the slot is busy the span is lost and its number
    // stays a gap, for which host_span_get returns 0.
    const uint64_t s = s_span_total.fetch_add(1, std::memory_order_relaxed);
    SpanSlot& slot = s_spans[s % kHostSpanRing];
    if (!take(slot.flag)) return;
    // Stops a writer delayed by a full lap from replacing newer data: if span 65,541 is already in
    // slot 5, seq1 is 65,542 and the late span 5 is discarded.
    if (slot.seq1.load(std::memory_order_relaxed) <= s) {
        slot.rec.start_us = start_us;
        slot.rec.duration_us = duration_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(duration_us);
        slot.rec.frame = s_latest_frame.load(std::memory_order_relaxed);
        slot.rec.arg = arg;
        slot.rec.kind = uint16_t(kind);
        slot.rec.on_main = s_stamp_thread.load(std::memory_order_relaxed) == std::this_thread::get_id() ? 1 : 0;
        slot.seq1.store(s + 1, std::memory_order_release);
    }
    release(slot.flag);
}

uint64_t host_span_total() { return s_span_total.load(std::memory_order_acquire); }

// Reading takes the same flag as writing, so a span that reaches this slot during the copy is
// dropped.
int host_span_get(uint64_t seq, HostSpanRecord* out) {
    const uint64_t total = host_span_total();
    if (seq >= total || total - seq > kHostSpanRing) return 0;
    SpanSlot& slot = s_spans[seq % kHostSpanRing];
    if (!take(slot.flag)) return 0;
    // Being within the newest 65,536 is not enough: the slot may still hold the record of an
    // earlier lap when this number was lost.
    const bool ok = slot.seq1.load(std::memory_order_acquire) == seq + 1;
    if (ok && out) *out = slot.rec;
    release(slot.flag);
    return ok ? 1 : 0;
}

const char* host_span_kind_name(int kind) { return kind >= 0 && kind <= 16 ? kSpanKinds[kind] : "?"; }

// The thread and frame are published before the slot is tried, so spans are tagged correctly even
// when the stamp itself is dropped.
void host_frame_stamp(int frame, int value, int value2) {
    s_stamp_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    s_latest_frame.store(uint32_t(frame), std::memory_order_relaxed);
    const uint64_t s = s_stamp_total.fetch_add(1, std::memory_order_relaxed);
    StampSlot& slot = s_stamps[s % kHostFrameStampRing];
    if (!take(slot.flag)) return;
    if (slot.seq1.load(std::memory_order_relaxed) <= s) {
        slot.time_us = host_clock_us();
        slot.frame = frame;
        slot.value = value;
        slot.value2 = value2;
        slot.page_faults = page_faults();
        slot.read_kib = read_kib();
        slot.seq1.store(s + 1, std::memory_order_release);
    }
    release(slot.flag);
}

uint64_t host_frame_stamp_total() { return s_stamp_total.load(std::memory_order_acquire); }

int host_frame_stamp_get(uint64_t seq, int* frame, uint64_t* time_us, int* value, int* value2, uint32_t* faults,
                         uint32_t* kib) {
    const uint64_t total = host_frame_stamp_total();
    if (seq >= total || total - seq > kHostFrameStampRing) return 0;
    StampSlot& slot = s_stamps[seq % kHostFrameStampRing];
    if (!take(slot.flag)) return 0;
    const bool ok = slot.seq1.load(std::memory_order_acquire) == seq + 1;
    if (ok) {
        if (frame) *frame = slot.frame;
        if (time_us) *time_us = slot.time_us;
        if (value) *value = slot.value;
        if (value2) *value2 = slot.value2;
        if (faults) *faults = slot.page_faults;
        if (kib) *kib = slot.read_kib;
    }
    release(slot.flag);
    return ok ? 1 : 0;
}

void host_sampler_start() {}
int host_sampler_supported() { return 0; }
const void* host_sampler_image_base() { return nullptr; }
uint64_t host_sampler_seq() { return 0; }
// The sequence count is always 0 and seq is unsigned, so the answer is always 0 and the output is
// never written.
int host_sampler_get(uint64_t seq, HostSample*) { return seq < host_sampler_seq() ? 1 : 0; }
