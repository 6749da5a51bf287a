// Launch timing scopes and their ring.
#include "debug/launch_timing.h"

#include <cstring>

#include "debug/host_timing.h"

namespace KestrivelV4 {

namespace {

// The scope open on this thread: which ring, and its start number.
thread_local HostLaunchTimingRing* t_ring = nullptr;
// Only meaningful together with t_ring, so both are saved, set and restored as a pair.
thread_local uint64_t t_scope = 0;

// Indexed by HostLaunchStage, so the order must follow the enum's values.
const char* const kStages[] = {"provider_commit", "runtime_commit",   "commit",            "disc_hash",
                               "prepare_resources", "media_provider", "resolve",           "overlay_verify",
                               "derived_disc",    "save_state",       "build_disc_index",  "overlay_worker",
                               "overlay_join",    "plugin_activation", "plugin_callback",  "provider_netplay_commit"};

// At most 63 characters; true when the text was longer.
bool copy_label(char (&out)[64], const char* text) {
    // Leaves out untouched; the constructor passes arrays that are already zeroed, so a missing
    // label reads as empty.
    if (!text) return false;
    const size_t n = strnlen(text, 64);
    const size_t kept = n > 63 ? 63 : n;
    std::memcpy(out, text, kept);
    out[kept] = '\0';
    return n > 63;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring() {
    static HostLaunchTimingRing ring;
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* label, const char* detail,
                                             HostLaunchTimingRing& ring)
    : ring_(&ring), record_{}, saved_ring_(t_ring), saved_scope_(t_scope) {
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        record_.scope_id = ring.next_scope++;
    }
    // A scope open for another ring isn't a parent, since its number comes from that ring's own
    // count.
    record_.parent_id = saved_ring_ == &ring ? saved_scope_ : 0;
    record_.stage = stage;
    const bool cut_label = copy_label(record_.label, label);
    const bool cut_detail = copy_label(record_.detail, detail);
    record_.labels_truncated = cut_label || cut_detail ? 1 : 0;
    record_.start_us = host_clock_us();
    t_ring = &ring;
    t_scope = record_.scope_id;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    // Read before the lock, so waiting for other threads isn't counted in the duration.
    const uint64_t now = host_clock_us();
    record_.duration_us = now > record_.start_us ? now - record_.start_us : 0;
    // Puts the enclosing scope back, so scopes must end on the thread that began them, innermost
    // first.
    t_ring = saved_ring_;
    t_scope = saved_scope_;
    std::lock_guard<std::mutex> lock(ring_->mutex);
    // Numbered by completion: an inner scope gets a lower seq than its parent. Records 1 to 256
    // fill slots 0 to 255, and record 257 overwrites slot 0.
    record_.seq = ++ring_->completed;
    ring_->records[(record_.seq - 1) % kHostLaunchTimingCapacity] = record_;
}

int host_launch_timing_snapshot(HostLaunchTimingRecord* records, int max, uint64_t* total, uint64_t* overwritten,
                                HostLaunchTimingRing& ring) {
    std::lock_guard<std::mutex> lock(ring.mutex);
    const uint64_t completed = ring.completed;
    if (total) *total = completed;
    if (overwritten) *overwritten = completed > kHostLaunchTimingCapacity ? completed - kHostLaunchTimingCapacity : 0;
    uint64_t n = completed < kHostLaunchTimingCapacity ? completed : kHostLaunchTimingCapacity;
    if (max < 0) max = 0;
    if (uint64_t(max) < n) n = uint64_t(max);
    // Without a records array nothing is copied, but the count is still returned.
    for (uint64_t i = 0; records && i < n; ++i) {
        // With 300 completed and n at 10 this runs from 291 to 300, read from slots 34 to 43.
        const uint64_t seq = completed - n + 1 + i;
        records[i] = ring.records[(seq - 1) % kHostLaunchTimingCapacity];
    }
    return int(n);
}

const char* host_launch_timing_stage_name(int stage) {
    return stage >= 0 && stage < int(sizeof kStages / sizeof kStages[0]) ? kStages[stage] : "unknown";
}

}  // namespace KestrivelV4
