/*
 * Decides how fast frames are paced and whether the swaps wait for the display. The guest's frame
 * period follows the video standard; a probe of the display may bend the paced period to the
 * panel, and the swap interval derived from both goes to the active presenters. Ordinary waits
 * move one deadline on by a period at a time, while a netplay match takes its schedule from the
 * netplay scheduler and can project it to later ticks. Fast forward shortens the ordinary wait and
 * reports which frames of a group to pass over. A ring keeps the latest presents for inspection.
 */
#include "host/video/cadence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/video/gl_window.h"
#include "host/video/smooth60.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "host/video/vk_window.h"
#include "host/video/window.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_sched.h"
#include "platform/log.h"
#include "platform/sdl3_video.h"
#include "platform/thread_priority.h"
#include "psx/host_clock.h"
#include "psx/video_timing.h"
#include "psx/widescreen.h"
#include "render/frame_timing.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"
#include "render/vulkan_renderer.h"

SDL_Window* g_present_window = nullptr;
// Both start at the NTSC period, 1000 / 59.94 ms. The first is the guest's own; the second is the
// one paced to, and may be bent to a panel within 2 % of it.
double g_guest_frame_period_ms = 16.683350016683352, g_frame_period_ms = 16.683350016683352;
double g_host_refresh_hz = 0.0, g_host_refresh_max_hz = 0.0;
int g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms = 0;
bool g_mod_native_vblank_rate = false;
int g_netplay_vsync_forced_off = 0, g_present_vsync_disabled = 0;
// The host state's definitions win in the program.
double g_fast_forward_preference = 4.0;
bool g_fast_forward_toggle_mode = false;
int g_manual_turbo_latched = 0;
int s_presentation_fast_forward = 0, turbo_was_down = 0, turbo_skip = 0;
uint64_t s_frame_pacer = 0;

namespace {
PacerClock counter_clock() {
    return PacerClock{psx_host_counter, psx_host_wait_until, psx_host_counter_frequency(), psx_host_sleep_until};
}
// The deadlines and releases below are in this clock's ticks, so one taken under another clock
// means nothing here.
PacerClock s_clock = counter_clock();
int64_t s_video_timing_generation_seen = -1;

// Zero stands for a guest without a period, and callers test for it before they compare rates.
double guest_rate() { return g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

// A positive number from a PSX_* variable, read once.
double env_positive(const char* name, double* cache, bool* read) {
    if (!*read) {
        *read = true;
        // The variable's absence is cached too. Text that is no number reads as 0, so it counts as
        // no override, like a negative value.
        const char* e = std::getenv(name);
        *cache = e ? std::atof(e) : 0.0;
    }
    return *cache > 0.0 ? *cache : 0.0;
}
void say(const char* fmt, double a, double b = 0.0) { platform::log_raw_stdout(fmt, a, b); }
PresentRecord s_pres_ring[4096];
// Counts every commit since the program began; the remainder by 4096 gives the next slot to write.
uint64_t s_pres_ring_total = 0;
uint64_t s_pacer_dropped_us = 0;
double s_match_lag_periods = 0.0;
int64_t s_match_owed = 0;
// Non-zero only while a match wait is running.
uint64_t s_match_release = 0;
uint32_t s_match_ahead_ticks = 0, s_match_ticks = 0;
// The pacer after the last match wait: the tick it released, when, and its schedule on from there.
struct MatchPace {
    uint32_t released_tick;
    int64_t released_at, deadline, period, owed;
    int ahead;
};
MatchPace s_match_pace{};
// The pacing thread's time slice, shorter than the scheduler's default (about 3 ms): its deadline
// after a wake-up is near, so a busy machine gives it a processor sooner.
constexpr uint32_t kMatchSliceUs = 500;
// Holds the first 256 samples after each take; later ones are left out until the next take empties
// it.
uint32_t s_release_late_us[256];
uint32_t s_release_late_count = 0;

// Sleeps towards `release` in slices (in one without `between`), the last to a fifth of a
// millisecond before it, and spins only that: a spin in every slice would cost the thread a
// fifth of its waits' time, and on a busy machine the processor time its ticks need.
void match_wait_until(uint64_t release, uint64_t slice, void (*between)()) {
    // With a 10 MHz counter this is 2000 ticks, or 0.2 ms, and a slice is 10000. A release 3 ms
    // away with `between` set is slept to about 1 ms, 2 ms and 2.8 ms, then spun to the end.
    const uint64_t early = std::max<uint64_t>(s_clock.frequency / 5000, 1);
    for (uint64_t t = s_clock.now(); t < release; t = s_clock.now()) {
        if (t + early < release) {
            s_clock.sleep_until(between && t + slice + early < release ? t + slice : release - early);
        } else {
            while (s_clock.now() < release) {
            }
        }
        // Runs after the spin as well, so a slow callback delays the return past the release.
        if (between) between();
    }
}
}  // namespace

void frame_pacer_take_match_figures(double* lag_periods, uint32_t* ahead_ticks, uint32_t* ticks) {
    *lag_periods = s_match_lag_periods;
    *ahead_ticks = s_match_ahead_ticks;
    *ticks = s_match_ticks;
    // The lag stays, because it is the last wait's reading and not a sum.
    s_match_ahead_ticks = s_match_ticks = 0;
}

uint64_t frame_pacer_take_dropped_us() {
    const uint64_t v = s_pacer_dropped_us;
    s_pacer_dropped_us = 0;
    return v;
}

// Null brings the host counter back.
void frame_pacer_set_clock(const PacerClock* clock) { s_clock = clock ? *clock : counter_clock(); }

// The deadline moves on from itself and not from the current time, so lateness is made up. At
// 16.68 ms a frame, one that arrives 5 ms late returns at once and leaves the next about 11.68 ms
// to its deadline.
void frame_pacer_wait(uint64_t* deadline, double period_ms, void (*between)()) {
    const double ticks = period_ms / 1000.0 * double(s_clock.frequency);
    const uint64_t period = ticks > 0.0 ? uint64_t(ticks) : 0;
    const uint64_t now = s_clock.now();
    // A zero deadline starts a schedule. Twelve periods behind, about 200 ms at NTSC, is too much
    // to catch up without a visible rush, so the schedule starts again from now.
    if (*deadline == 0 || now >= *deadline + 12 * period) {
        // The abandoned lateness is added up in microseconds; a first wait has none to count.
        if (*deadline && s_clock.frequency) s_pacer_dropped_us += (now - *deadline) * 1000000u / s_clock.frequency;
        *deadline = now + period;
        return;
    }
    if (now < *deadline && !between) s_clock.wait_until(*deadline, s_clock.frequency, period);
    // In slices of a millisecond with `between` after each: the wait keeps answering.
    const uint64_t slice = s_clock.frequency / 1000 ? s_clock.frequency / 1000 : 1;
    // A deadline already passed skips the loop, so `between` is not called for a late frame.
    for (uint64_t t = now; between && t < *deadline; t = s_clock.now()) {
        s_clock.wait_until(std::min(*deadline, t + slice), s_clock.frequency, period);
        between();
    }
    *deadline += period;
}

void frame_pacer_wait_match(uint64_t* deadline, double period_ms, uint32_t tick, int ahead, void (*between)()) {
    static uint64_t last_release = 0;
    static uint32_t last_tick = 0;
    // The thread that paces a match asks once to be given a processor soon after its waits end.
    static const bool s_short_slice = platform::request_short_slice_current_thread(kMatchSliceUs);
    (void)s_short_slice;
    // The ticks moved since the last wait, 1 when a schedule starts. Both sides are widened first,
    // so a tick that went back gives a negative number and not a huge one.
    const int64_t moved = *deadline ? int64_t(tick) - int64_t(last_tick) : 1;
    last_tick = tick;
    const double ticks = period_ms / 1000.0 * double(s_clock.frequency);
    const int64_t period = ticks > 0.0 ? int64_t(ticks) : 0;
    const uint64_t now = s_clock.now();
    // The difference is taken as signed because the current time may lie before the deadline,
    // which unsigned arithmetic would read as an enormous lag.
    if (*deadline && int64_t(now - *deadline) > kQNetPaceMaxLagPeriods * period && s_clock.frequency)
        s_pacer_dropped_us += (now - *deadline) * 1000000u / s_clock.frequency;
    // The scheduler answers with the time to return at, the next deadline and what is still owed.
    // The owed part has to be fed into the next call, or the correction it stands for is lost.
    const QNetPaceStep step = qnet_sched_pace_step(int64_t(now), int64_t(*deadline), int64_t(last_release), period,
                                                   ahead, moved, s_match_owed);
    s_match_owed = step.owed;
    // Without an earlier deadline there is no lag to measure, so the first wait of a schedule
    // leaves the figures alone. The lag is negative when the tick came early.
    if (*deadline && period) {
        s_match_lag_periods = double(int64_t(now - *deadline)) / double(period);
        s_match_ahead_ticks += ahead ? 1 : 0;
        s_match_ticks++;
    }
    const uint64_t release = uint64_t(step.release);
    const uint64_t slice = s_clock.frequency / 1000 ? s_clock.frequency / 1000 : 1;
    s_match_release = release;
    match_wait_until(release, slice, between);
    s_match_release = 0;
    // A release already in the past involved no wait, so it says nothing about how late the thread
    // woke and is not sampled.
    if (release > now && s_release_late_count < std::size(s_release_late_us)) {
        const uint64_t late = (s_clock.now() - release) * 1000000u / s_clock.frequency;
        s_release_late_us[s_release_late_count++] = uint32_t(std::min<uint64_t>(late, UINT32_MAX));
    }
    // A release planned for the past really happens now, and the next step must start from the
    // real moment.
    last_release = std::max<uint64_t>(release, now);
    *deadline = uint64_t(step.deadline);
    // The wait at a tick's end releases the next tick's admission.
    s_match_pace = MatchPace{tick + 1, int64_t(last_release), step.deadline, period, step.owed, ahead};
}

// Tells whether the match schedule has reached a tick, without waiting. It works on a copy, so
// asking does not move the pacer.
bool frame_pacer_match_due(uint32_t tick) {
    MatchPace p = s_match_pace;
    // The period is zero before the first match wait, after a session reset and when pacing is
    // off.
    if (!p.period) return false;
    const uint32_t later = tick - p.released_tick;
    // An earlier tick wraps round to a number in the upper half and is due; one more than 64 ahead
    // is not. After a release of tick 100, tick 98 gives 4294967294 and true, tick 200 gives 100
    // and false, and tick 103 is projected three steps.
    if (later > 64) return later > UINT32_MAX / 2;
    // The waits the pacer would have made for the ticks after it, each begun as the one before ended.
    for (uint32_t k = 0; k < later; ++k) {
        const QNetPaceStep step =
            qnet_sched_pace_step(p.released_at, p.deadline, p.released_at, p.period, p.ahead, 1, p.owed);
        p.released_at = step.release;
        p.deadline = step.deadline;
        p.owed = step.owed;
    }
    // With no steps to project this compares with the moment of the last release itself.
    return int64_t(s_clock.now()) >= p.released_at;
}

double frame_pacer_match_lag_periods() { return s_match_lag_periods; }

// Sorts the samples in place and then empties the list. With 256 samples the 90th percentile is
// the one at index 230; with ten it is index 9, the same as the maximum.
void frame_pacer_take_release_late(uint64_t* p90_us, uint64_t* max_us) {
    uint32_t* const end = s_release_late_us + s_release_late_count;
    std::sort(s_release_late_us, end);
    *p90_us = s_release_late_count ? s_release_late_us[s_release_late_count * 9 / 10] : 0;
    *max_us = s_release_late_count ? end[-1] : 0;
    s_release_late_count = 0;
}

uint64_t frame_pacer_match_left_ns() {
    if (!s_match_release || !s_clock.frequency) return 0;
    const uint64_t now = s_clock.now();
    return now < s_match_release ? (s_match_release - now) * 1000000000u / s_clock.frequency : 0;
}

int host_driver_vsync_unreliable() {
    // The rule concerns NVIDIA's Windows GL driver with a render thread; it never holds here.
    return 0;
}

// Frame interpolation and a netplay match pace the frames themselves: the swaps never wait.
namespace {
bool cadence_owned_elsewhere() { return g_frame_interpolation || g_netplay_vsync_forced_off || psx_netplay_active(); }
}  // namespace

// Returns the player's vsync value, 1 or -1, when synchronized swaps cannot hold the game back,
// and 0 otherwise.
int present_effective_swap_interval() {
    if (cadence_owned_elsewhere() || g_present_vsync_disabled || host_driver_vsync_unreliable()) return 0;
    if (g_frame_period_ms <= 0.0 || (g_video_vsync != 1 && g_video_vsync != -1)) return 0;
    if (guest_rate() <= 0.0 || g_host_refresh_hz <= 0.0) return 0;
    // The panel must reach 98 % of the paced rate. At 59.94 Hz the limit is about 58.74, so a 60
    // or 144 Hz panel keeps vsync, while a 50 Hz one would slow the game and gets 0.
    return g_host_refresh_hz >= 0.98 * (1000.0 / g_frame_period_ms) ? g_video_vsync : 0;
}

void apply_present_cadence() {
    const int i = present_effective_swap_interval();
    // Each presenter takes it again: a display probe or a fullscreen toggle may have changed it.
    if (gl_window_active()) gl_renderer_set_swap_interval(i);
    if (vk_window_active()) vk_renderer_set_present_mode(i);
    // This renderer is told on or off only, so -1 becomes 1 here.
    if (sdl_renderer) sdl3::SetRenderVSync(sdl_renderer, i != 0 ? 1 : 0);
    latency_ring_set_present_mode(i);
}

// Interpolation takes over the pacing only when the OpenGL window is up and its renderer says so;
// otherwise any positive period is paced by the clock.
int present_should_wall_pace() {
    if (g_frame_interpolation && gl_window_active() && gl_renderer_interpolation_owns_cadence()) return 0;
    return g_frame_period_ms > 0.0 ? 1 : 0;
}

// Stricter than the swap interval: the panel must lie within 2 % of the guest's rate, so that one
// swap per refresh gives the right speed. A 60 Hz panel qualifies for NTSC; a 120 Hz one may have
// synchronized swaps but still needs the clock.
int psx_present_vsync_owns_cadence() {
    if ((g_video_vsync != 1 && g_video_vsync != -1) || g_present_vsync_disabled || host_driver_vsync_unreliable())
        return 0;
    if (g_frame_period_ms <= 0.0 || cadence_owned_elsewhere()) return 0;
    if (g_host_refresh_hz <= 0.0 || g_guest_frame_period_ms <= 0.0) return 0;
    return std::fabs(g_host_refresh_hz - guest_rate()) <= 0.02 * guest_rate() ? 1 : 0;
}

void refresh_host_display_cadence(int force_apply, int force_probe) {
    const uint64_t now = sdl3::GetTicks();
    int display = g_present_window ? sdl3::GetDisplayForWindow(g_present_window) : sdl3::GetPrimaryDisplay();
    // The same display is probed again only after a full second. A changed display, a forced probe
    // or a tick count that went back gets through at once.
    if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        g_host_refresh_last_probe_ms <= now && now - g_host_refresh_last_probe_ms <= 999)
        return;
    // Zero means not probed yet, so a probe at tick 0 is stored as 1.
    g_host_refresh_last_probe_ms = now ? now : 1;
    double hz = 0.0, max_hz = 0.0;
    sdl3::DisplayMode cur;
    const int probe = display < 0 ? sdl3::GetPrimaryDisplay() : display;
    if (sdl3::GetCurrentDisplayMode(probe, &cur) && cur.refresh_rate > 0.0f) {
        hz = cur.refresh_rate;
        max_hz = hz;
        // Only modes of the current resolution count towards the maximum.
        for (const sdl3::DisplayMode& m : sdl3::GetFullscreenDisplayModes(probe))
            if (m.w == cur.w && m.h == cur.h && m.refresh_rate > max_hz) max_hz = m.refresh_rate;
    }
    refresh_host_display_cadence_probed(force_apply, display, hz, max_hz);
}

// Takes the probe's figures, lets the environment override them, and settles the paced period. An
// unknown refresh arrives as 0.
void refresh_host_display_cadence_probed(int force_apply, int display, double hz, double max_hz) {
    static double env_hz, env_max;
    static bool read_hz, read_max;
    if (const double v = env_positive("PSX_HOST_REFRESH_HZ", &env_hz, &read_hz)) hz = v;
    if (const double v = env_positive("PSX_HOST_REFRESH_MAX_HZ", &env_max, &read_max)) max_hz = v;
    g_host_refresh_max_hz = hz > max_hz ? hz : max_hz;
    // Jitter of up to 0.05 Hz on the same display is no change, which avoids setting the
    // presenters and logging again.
    if (!force_apply && display == g_host_refresh_display_idx && std::fabs(hz - g_host_refresh_hz) <= 0.05) return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = hz;
    // Back to the guest's own period first, so that leaving a matching panel undoes the bend.
    g_frame_period_ms = g_guest_frame_period_ms;
    const double rate = guest_rate();
    if (hz <= 0.0) {
        say("kestrivel: host refresh unknown; keeping %.2f Hz pacing\n", rate);
    } else if (g_guest_frame_period_ms <= 0.0) {
        say("kestrivel: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz, 0.0);
    } else if (std::fabs(hz - rate) <= 0.02 * rate) {
        // On a 60 Hz panel the NTSC period goes from 16.6834 to 16.6667 ms, about 0.1 % faster, so
        // that frames and refreshes do not drift apart.
        g_frame_period_ms = 1000.0 / hz;
        say("kestrivel: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", hz, g_frame_period_ms);
    } else {
        say("kestrivel: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz, rate);
    }
    apply_present_cadence();
}

void log_present_cadence() {
    const double p = g_frame_period_ms;
    if (p <= 0.0) {
        platform::log_notice("present cadence: uncapped (no pacer, no vsync)");
    } else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off) {
        say("kestrivel: present cadence: wall-clock pacer (%.4f ms/frame)\n", p);
    } else {
        bool detailed = true;
        // The conditions follow psx_present_vsync_owns_cadence, and a change there belongs here
        // too, or the log names the wrong pacer.
        if ((g_video_vsync == 1 || g_video_vsync == -1) && !g_present_vsync_disabled &&
            !host_driver_vsync_unreliable() && !psx_netplay_active() && g_host_refresh_hz > 0.0 &&
            g_guest_frame_period_ms > 0.0 && std::fabs(g_host_refresh_hz - guest_rate()) <= 0.02 * guest_rate()) {
            detailed = false;
            say("kestrivel: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                g_host_refresh_hz, p);
        }
        if (detailed) {
            if (present_effective_swap_interval() != 0)
                say("kestrivel: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz "
                    "panel\n",
                    p, g_host_refresh_hz);
            else if (g_host_refresh_hz > 0.0)
                say("kestrivel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    p, g_host_refresh_hz);
            else
                say("kestrivel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    p);
        }
    }
}

void sync_guest_cadence_to_video_standard() {
    const int64_t g = int64_t(psx_video_timing_generation());
    // The generation changes with the video timing, so repeated calls cost one comparison.
    if (g == s_video_timing_generation_seen) return;
    s_video_timing_generation_seen = g;
    // A mod's own rate stays in force, though the generation already counts as seen.
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double rate = pal ? 50.0 : 59.93999999999999;
    const double period = pal ? 20.0 : 16.683350016683352;
    if (period == g_guest_frame_period_ms) return;
    g_guest_frame_period_ms = period;
    // Drops any bend to the panel; with a window open, the forced probe below works it out again
    // for the new rate.
    g_frame_period_ms = period;
    platform::log_notice("guest video standard %s: pacing %.2f Hz", pal ? "PAL" : "NTSC", rate);
    if (g_present_window) {
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
}

void present_session_reset() {
    // A zero deadline makes the next wait start a fresh schedule instead of catching up with the
    // time between sessions.
    s_frame_pacer = 0;
    s_match_owed = 0;
    s_match_lag_periods = 0.0;
    s_match_pace = MatchPace{};
    turbo_skip = 0;
    turbo_was_down = 0;
    s_presentation_fast_forward = 0;
    sw_present_session_reset();
    smooth_60_reset();
}

double psx_fast_forward_preference(double x) {
    // Written as a negation so that NaN, which fails every comparison, also ends as 1.0.
    if (!(x >= 1.0)) return 1.0;
    if (x > 5.0) x = 5.0;
    return std::floor(x * 10.0 + 0.5) / 10.0;
}

// Returns a multiplier of at least 1, or -1 for no limit. The environment is read once and may go
// up to 16, where the preference stops at 5; an unusable value falls back to the preference.
double manual_fast_forward_multiplier() {
    static const char* env = std::getenv("PSX_FAST_FORWARD_SPEED");
    if (env && *env) {
        if (!std::strcmp(env, "max") || !std::strcmp(env, "MAX") || !std::strcmp(env, "0")) return -1.0;
        char* end = nullptr;
        const double v = std::strtod(env, &end);
        if (end != env && *end == 0 && std::isfinite(v) && v >= 1.0 && v <= 16.0)
            return std::floor(v * 10.0 + 0.5) / 10.0;
    }
    // Infinity and NaN are caught here, as the clamp would turn them into 5.0 and 1.0.
    if (!std::isfinite(g_fast_forward_preference)) return 4.0;
    return psx_fast_forward_preference(g_fast_forward_preference);
}

void fast_forward_toggle_flip() {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    const double m = manual_fast_forward_multiplier();
    char text[40];
    if (m < 0.0)
        std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else
        std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", m);
    host_osd_push(text, 900);
}

// Called each frame with whether fast forward is held. It returns 0 for one frame in each group of
// n and 1 for the others. At 2.5x, n is 3 and each wait 16.68 / 2.5, about 6.67 ms, and the
// results run 1, 1, 0.
int fast_forward_frame(bool held) {
    if (!held) {
        turbo_skip = 0;
        turbo_was_down = 0;
        return 0;
    }
    const double m = debug_server_turbo_enabled() ? -1.0 : manual_fast_forward_multiplier();
    s_presentation_fast_forward = 1;
    const bool first = !turbo_was_down;
    turbo_was_down = 1;
    int n = 4;
    if (m < 0.0) {
        // A latched toggle has already shown its own message.
        if (first && !g_manual_turbo_latched) host_osd_push("Fast forward: max", 900);
    } else {
        n = int(std::ceil(m));
        if (first && !g_manual_turbo_latched) {
            char text[40];
            std::snprintf(text, sizeof text, "Fast forward: %.1fx", m);
            host_osd_push(text, 900);
        }
        if (m >= 1.0 && g_frame_period_ms > 0.0) frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / m);
    }
    if (n < 1) n = 1;
    // With n at 1 the remainder is always 0, so no frame is passed over.
    turbo_skip = (turbo_skip + 1) % n;
    return turbo_skip != 0 ? 1 : 0;
}

// Fills a cleared slot and returns it, so the caller can add to it. The pointer refers to this
// present until 4096 more commits reuse the slot.
PresentRecord* present_ring_commit(uint8_t kind, uint16_t source_width, uint16_t output_height,
                                   uint16_t present_width) {
    WsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    PresentRecord* r = &s_pres_ring[s_pres_ring_total % 4096];
    *r = PresentRecord{};
    r->frame = uint32_t(s_frame_count);
    r->source_width = source_width;
    r->output_height = output_height;
    r->present_width = present_width;
    r->native_wide_extra = uint16_t(std::clamp(ws.nw_extra, 0, 65535));
    r->kind = kind;
    r->game_mode = uint8_t(ws.game_mode);
    r->present_native_4_3 = uint8_t(ws.present_native_43);
    const int64_t since = int64_t(s_frame_count) - int64_t(ws.last_tag_frame);
    // A distance that does not fit in 32 bits is stored as the largest value.
    r->frames_since_tag = since < INT32_MIN || since > INT32_MAX ? 2147483647 : int32_t(since);
    r->gte_vertices = uint16_t(std::min<uint32_t>(ws.gte_verts, 65535));
    r->overhead_primitives = uint16_t(std::min<uint32_t>(ws.ovh_prims, 65535));
    r->backdrop_veto = uint8_t(ws.backdrop.veto != 0);
    s_pres_ring_total++;
    return r;
}

uint64_t present_ring_total() { return s_pres_ring_total; }

bool present_ring_get(uint64_t index, PresentRecord* out) {
    const uint64_t total = s_pres_ring_total;
    // The index is a commit's running number, not a slot. After 5000 commits, 904 to 4999 can be
    // read and 903 has been overwritten.
    if (index >= total || total - index > 4096) return false;
    if (out) *out = s_pres_ring[index % 4096];
    return true;
}
