#include "host/netplay_timing.h"

#include <algorithm>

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
uint64_t s_last_present_ms = 0;

}  // namespace

void netplay_timing_barrier_enter() {
    if (!psx_netplay_timing_on()) return;
    const uint64_t now = platform::mono_ns();
    s_barrier_start_ns = now;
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
    s_last_present_ms = platform::mono_ms();
    if (!psx_netplay_timing_on()) return;
    const uint64_t now = platform::mono_ns();
    if (s_last_present_ns && now >= s_last_present_ns && s_gap_count < kGapCapacity)
        s_gaps_ms[s_gap_count++] = uint32_t(std::min<uint64_t>((now - s_last_present_ns) / 1000000u, UINT32_MAX));
    s_last_present_ns = now;
}

uint64_t netplay_last_present_ms() { return s_last_present_ms; }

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
        f.gap_p95_ms = gaps[(gap_count - 1) * 95 / 100];
    }
    return f;
}

bool netplay_timing_take(NetplayTimingFigures* out) {
    if (!psx_netplay_timing_on() || s_frames == 0) return false;
    *out = netplay_timing_figures(s_guest_ns, s_admit_ns, s_frames, psx_netplay_rb_take_replay_ticks(), s_gaps_ms,
                                  s_gap_count);
    s_gap_count = 0;
    s_frames = 0;
    s_guest_ns = 0;
    s_admit_ns = 0;
    return true;
}
