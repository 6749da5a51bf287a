/*
 * Collects where frame time goes into file-level counters and decides when a repeated picture is
 * due. The barrier calls alternate: entering closes the guest span that the last admission opened,
 * and admission closes the wait span that entering opened. Those spans, the gaps and the wait
 * reasons gather only while the timing switch is on, and reading them out empties them. The work
 * and present estimates move whatever the switch says. The hold and catch-up tests are plain
 * arithmetic on their arguments and touch no counter.
 */
#include "host/netplay_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netplay/driver/netplay_rollback.h"
#include "netplay/netplay_session.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kGapCapacity = 128;

uint64_t s_frames = 0;
uint64_t s_guest_ns = 0;
uint64_t s_admit_ns = 0;
uint64_t s_barrier_start_ns = 0;
uint64_t s_last_admit_end_ns = 0;
uint32_t s_gaps_ms[kGapCapacity];
uint32_t s_gap_count = 0;
uint64_t s_last_present_ns = 0;
// Set on presents in a match even with the timing switch off, unlike the time above, which serves
// only the gap list.
uint64_t s_last_present_any_ns = 0;
uint64_t s_last_new_picture_ns = 0;
uint64_t s_live_work_ns = 0, s_replay_work_ns = 0, s_present_cost_ns = 0, s_tip_work_ns = 0;

struct WaitReason {
    char tag[32];
    uint64_t ns;
    uint32_t spans;
};
constexpr int kWaitReasons = 16;
WaitReason s_wait[kWaitReasons];
int s_wait_count = 0;
uint64_t s_wait_total_ns = 0, s_wait_longest_ns = 0;
uint32_t s_waits = 0;

}  // namespace

void netplay_timing_note_wait(const char* tag, uint64_t ns) {
    if (!psx_netplay_timing_on()) return;
    const char* name = tag && *tag ? tag : "session";
    // Comparison stops at the 31 characters a slot can hold, so a longer tag still finds the slot
    // with its truncated copy.
    int i = 0;
    while (i < s_wait_count && std::strncmp(s_wait[i].tag, name, sizeof s_wait[i].tag - 1) != 0) ++i;
    if (i == s_wait_count) {
        if (s_wait_count == kWaitReasons) {
            // With all 16 slots taken, the last one is relabelled and keeps its sums, so the new
            // reason is added to them and no time is lost.
            i = kWaitReasons - 1;
            name = "other";
        } else {
            // The readout resets only the count, so a reused slot has to be cleared of its old
            // sums here.
            s_wait[s_wait_count++] = WaitReason{};
        }
        std::snprintf(s_wait[i].tag, sizeof s_wait[i].tag, "%s", name);
    }
    s_wait[i].ns += ns;
    ++s_wait[i].spans;
}

void netplay_timing_note_wait_total(uint64_t ns) {
    if (!psx_netplay_timing_on()) return;
    s_wait_total_ns += ns;
    s_wait_longest_ns = std::max(s_wait_longest_ns, ns);
    ++s_waits;
}

bool netplay_timing_wait_line(char* buf, size_t size) {
    if (!psx_netplay_timing_on() || !s_waits || !size) return false;
    std::sort(s_wait, s_wait + s_wait_count, [](const WaitReason& a, const WaitReason& b) { return a.ns > b.ns; });
    size_t used = size_t(std::snprintf(buf, size, "[NP-WAIT] waits=%u total=%llu ms longest=%llu ms", s_waits,
                                       (unsigned long long)(s_wait_total_ns / 1000000u),
                                       (unsigned long long)(s_wait_longest_ns / 1000000u)));
    // snprintf returns the length it wanted, so after a truncated write `used` may reach or pass
    // `size`; testing it first keeps `size - used` from wrapping.
    for (int i = 0; i < s_wait_count && used < size; ++i)
        used += size_t(std::snprintf(buf + used, size - used, " %s=%llu/%u", s_wait[i].tag,
                                     (unsigned long long)(s_wait[i].ns / 1000000u), s_wait[i].spans));
    s_wait_count = 0;
    s_wait_total_ns = s_wait_longest_ns = 0;
    s_waits = 0;
    return true;
}

void netplay_timing_barrier_enter() {
    if (!psx_netplay_timing_on()) return;
    const uint64_t now = platform::mono_ns();
    s_barrier_start_ns = now;
    // Before the first admission there is no start to measure from, so that frame is counted with
    // no guest time.
    if (s_last_admit_end_ns && now >= s_last_admit_end_ns) s_guest_ns += now - s_last_admit_end_ns;
    ++s_frames;
}

void netplay_timing_admitted() {
    if (!psx_netplay_timing_on()) return;
    const uint64_t now = platform::mono_ns();
    if (s_barrier_start_ns && now >= s_barrier_start_ns) s_admit_ns += now - s_barrier_start_ns;
    s_last_admit_end_ns = now;
}

void netplay_note_present() {
    if (!psx_netplay_active()) return;
    const uint64_t now = platform::mono_ns();
    s_last_present_any_ns = now;
    if (!psx_netplay_timing_on()) return;
    // Once the list is full further gaps are dropped, but the last present time still advances.
    if (s_last_present_ns && now >= s_last_present_ns && s_gap_count < kGapCapacity)
        s_gaps_ms[s_gap_count++] = uint32_t(std::min<uint64_t>((now - s_last_present_ns) / 1000000u, UINT32_MAX));
    s_last_present_ns = now;
}

void netplay_note_new_picture() {
    if (psx_netplay_active()) s_last_new_picture_ns = platform::mono_ns();
}

uint64_t netplay_last_new_picture_ns() { return s_last_new_picture_ns; }

uint64_t netplay_last_present_ms() { return s_last_present_any_ns / 1000000u; }

uint64_t netplay_last_present_ns() { return s_last_present_any_ns; }

// A costlier tick is taken at once, a cheaper one pulls slowly: from 16 ms, a sample of 20 gives
// 20, while one of 8 gives 16 - 8/8 = 15.
uint64_t netplay_tick_work_step(uint64_t estimate, uint64_t ns) {
    return ns >= estimate ? ns : estimate - (estimate - ns) / 8;
}

namespace {

// One rule for every work estimate: a sample longer than `longest_ns` was held by something else (a
// load, a stalled link) and says nothing of the work; any other moves the high water mark.
void note_work(uint64_t& estimate_ns, uint64_t ns, uint64_t longest_ns) {
    if (ns <= longest_ns) estimate_ns = netplay_tick_work_step(estimate_ns, ns);
}

constexpr uint64_t kLongestWorkNs = 200000000u, kLongestPresentNs = 100000000u;

}  // namespace

void netplay_note_tick_work(bool replayed, uint64_t ns) {
    note_work(replayed ? s_replay_work_ns : s_live_work_ns, ns, kLongestWorkNs);
}

uint64_t netplay_tick_work_estimate_ns() { return std::max(s_live_work_ns, s_replay_work_ns); }

void netplay_note_tip_work(uint64_t ns) { note_work(s_tip_work_ns, ns, kLongestWorkNs); }

uint64_t netplay_tip_work_estimate_ns() { return s_tip_work_ns; }

void netplay_note_present_cost(uint64_t ns) { note_work(s_present_cost_ns, ns, kLongestPresentNs); }

uint64_t netplay_present_cost_estimate_ns() { return s_present_cost_ns ? s_present_cost_ns : 1500000u; }

// With a 16 ms period, a 2 ms present starts at 14; a 10 ms one starts at 8. The comparison also
// keeps the unsigned subtraction from wrapping.
uint64_t netplay_hold_aim(uint64_t period_ns, uint64_t present_ns) {
    return present_ns < period_ns / 2 ? period_ns - present_ns : period_ns / 2;
}

void netplay_timing_session_reset() {
    s_live_work_ns = s_replay_work_ns = s_present_cost_ns = s_tip_work_ns = 0;
    // Zero means no picture yet, which the hold tests below refuse.
    s_last_present_any_ns = s_last_new_picture_ns = 0;
}

// Example in ms: last 100, period 16, so due at 116. At 115 with 5 left and a slice of 2, the
// release at 120 is too late and the wait is 1. With 1 left, the release at 116 is in time and the
// answer is false, leaving *wait_ns unwritten.
bool netplay_period_hold_due(uint64_t now_ns, uint64_t last_ns, uint64_t period_ns, uint64_t left_ns, uint64_t slice_ns,
                             uint64_t* wait_ns) {
    if (!last_ns || !period_ns || now_ns < last_ns) return false;
    const uint64_t due = last_ns + period_ns;
    // The live picture comes in time, or the repeat is not due before the wait's next poll.
    if (now_ns + left_ns <= due || due > now_ns + slice_ns) return false;
    *wait_ns = due > now_ns ? due - now_ns : 0;
    return true;
}

bool netplay_catchup_present_skippable(uint64_t now_ns, uint64_t last_ns, uint64_t period_ns, uint64_t next_ns) {
    return last_ns && period_ns && now_ns >= last_ns && now_ns - last_ns + next_ns < period_ns;
}

bool netplay_hold_due(uint64_t now_ns, uint64_t last_ns, uint64_t period_ns, uint64_t next_ns) {
    if (!last_ns || !period_ns || now_ns < last_ns) return false;
    const uint64_t since = now_ns - last_ns;
    // With a period of 16 and the next picture 6 away, this turns true at 10; with it 20 away,
    // half a period decides and it turns true at 8.
    return since >= period_ns / 2 && since + next_ns >= period_ns;
}

// Solves the test above for time, so both must change together.
uint64_t netplay_hold_due_at(uint64_t last_ns, uint64_t period_ns, uint64_t next_ns) {
    if (!last_ns || !period_ns) return UINT64_MAX;
    return last_ns + std::max(period_ns / 2, next_ns < period_ns ? period_ns - next_ns : 0);
}

NetplayTimingFigures netplay_timing_figures(uint64_t guest_ns, uint64_t admit_ns, uint64_t frames,
                                            uint64_t replay_ticks, uint32_t* gaps, uint32_t gap_count) {
    NetplayTimingFigures f{};
    f.frames = frames;
    if (frames) {
        f.guest_ms = double(guest_ns) / 1e6 / double(frames);
        f.admit_ms = double(admit_ns) / 1e6 / double(frames);
        f.replay_pct = double(replay_ticks) * 100.0 / double(frames);
    }
    if (gap_count) {
        std::sort(gaps, gaps + gap_count);
        f.gap_max_ms = gaps[gap_count - 1];
        // The index rounds down: 128 sorted gaps give 127 * 95 / 100 = 120, and a single gap gives
        // 0.
        f.gap_p95_ms = gaps[(gap_count - 1) * 95 / 100];
    }
    return f;
}

bool netplay_timing_take(NetplayTimingFigures* out) {
    if (!psx_netplay_timing_on() || s_frames == 0) return false;
    *out = netplay_timing_figures(s_guest_ns, s_admit_ns, s_frames, psx_netplay_rb_take_replay_ticks(), s_gaps_ms,
                                  s_gap_count);
    // Only the sums restart; the last admission and present times stay, so a span crossing the
    // readout is still measured.
    s_gap_count = 0;
    s_frames = 0;
    s_guest_ns = 0;
    s_admit_ns = 0;
    return true;
}
