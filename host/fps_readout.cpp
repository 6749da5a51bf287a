/*
 * Measures the game's frame rate over intervals of at least one second and shows it in the window
 * title, the on-screen status and the log. fps_readout_tick is meant to be called again and again:
 * the first call after a reset only records a baseline, and later calls report once a second has
 * passed and then start the next interval. The window's own title is saved at the baseline, since
 * the readout is built on it and switching off restores it.
 */
#include "host/fps_readout.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "debug/video_telemetry.h"
#include "host/frame.h"
#include "host/netplay_timing.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "netplay/driver/netplay_driver.h"
#include "platform/log.h"
#include "psx/gpu_renderer.h"
#include "psx/video_timing.h"

namespace {

int s_fps_telemetry_enabled = -1;  // -1 unread
uint64_t s_fps_last_time = 0;      // performance counter; 0 restarts
uint64_t s_fps_last_frame = 0;
std::string s_fps_base_title;

void read_once() {
    if (s_fps_telemetry_enabled >= 0) return;
    const char* v = std::getenv("PSX_FPS_TELEMETRY");
    // Unset, empty or starting with 0 means off; any other value means on.
    s_fps_telemetry_enabled = (v && *v && *v != '0') ? 1 : 0;
}

bool fps_readout_enabled() {
    read_once();
    return s_fps_telemetry_enabled == 1;
}

}  // namespace

void fps_readout_session_reset() {
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    s_fps_base_title.clear();
}

// Keeps the saved title, unlike the session reset: the window may be showing the readout now, and
// that text must not be taken as the base.
void fps_readout_counters_reset() {
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
}

void fps_readout_toggle() {
    // Settles the unread state first; -1 counts as true, so without this the first toggle would
    // turn the readout off.
    read_once();
    s_fps_telemetry_enabled = s_fps_telemetry_enabled ? 0 : 1;
    // Copied before the reset, which clears the saved title that is put back below.
    const std::string saved = s_fps_base_title;
    fps_readout_session_reset();
    if (!s_fps_telemetry_enabled) {
        if (g_present_window && !saved.empty()) {
            SDL_SetWindowTitle(g_present_window, saved.c_str());
            host_osd_set_status(nullptr);
            host_osd_push("FPS readout off", 1500);
        }
    } else {
        host_osd_push("FPS readout on", 1500);
    }
}

void fps_readout_tick() {
    if (!fps_readout_enabled()) return;
    // A coordinated load holds the game: its frames would only drag the figures down, so the interval
    // starts again after the hold.
    if (psx_netplay_in_load_barrier()) {
        // Zeroing the time is enough, because the next tick outside the hold sets time and frame
        // count together.
        s_fps_last_time = 0;
        return;
    }
    const uint64_t now = SDL_GetPerformanceCounter();
    if (s_fps_last_time == 0) {
        s_fps_last_time = now;
        s_fps_last_frame = s_frame_count;
        // Saved only while empty. After a hold the window still shows the last readout, and saving
        // that would stack a new readout on the old one.
        if (g_present_window && s_fps_base_title.empty()) {
            const char* title = SDL_GetWindowTitle(g_present_window);
            s_fps_base_title = title ? title : "";
        }
        return;
    }
    const double seconds = double(now - s_fps_last_time) / double(SDL_GetPerformanceFrequency());
    if (seconds < 1.0) return;
    const uint64_t frames = s_frame_count - s_fps_last_frame;
    const double game = double(frames) / seconds;
    // Speed is relative to the console's nominal rate: 120 frames in 2 seconds are 60 fps, or
    // 1.00x on NTSC, while 25 fps on PAL is 0.50x.
    const double speed = game / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    // Frame interpolation shows more pictures than the game draws: the title names both rates.
    double display = 0.0;
    if (g_frame_interpolation && gr_backend() == 1)
        display = g_frame_interpolation_fps > 0 ? double(g_frame_interpolation_fps) : g_host_refresh_hz;
    // A headless run skips the title and the on-screen status but still writes the log lines
    // below.
    if (!g_headless) {
        if (g_present_window) {
            char title[256];
            if (display > 0.0)
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]",
                              s_fps_base_title.c_str(), game, speed, display);
            else
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), game, speed);
            VideoCadenceStats cadence{};
            psx_video_telemetry_cadence(1000, 0, &cadence);
            const size_t used = std::strlen(title);
            // Appended within the space left: used is at most 255, so there is always room for the
            // terminator and a long base title only cuts the text short.
            std::snprintf(title + used, sizeof title - used, " [Present %.1f fps, %u hitch, max %u ms]", cadence.fps,
                          cadence.hitches, cadence.max_us / 1000);
            SDL_SetWindowTitle(g_present_window, title);
        }
        char status[96];
        if (display > 0.0)
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
        else
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game, speed);
        host_osd_set_status(status);
    }
    NetplayTimingFigures np{};
    if (netplay_timing_take(&np))
        platform::log_raw(
            "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
            "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
            game, speed, (unsigned long long)frames, np.guest_ms, np.admit_ms, np.replay_pct, np.gap_p95_ms,
            np.gap_max_ms, (unsigned long long)np.frames);
    else
        platform::log_raw("[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed, (unsigned long long)frames);
    char waits[512];
    if (netplay_timing_wait_line(waits, sizeof waits)) {
        double lag = 0.0;
        uint32_t ahead = 0, paced = 0;
        // These figures are taken only when there is a wait line to print them with.
        frame_pacer_take_match_figures(&lag, &ahead, &paced);
        uint64_t late_p90 = 0, late_max = 0;
        frame_pacer_take_release_late(&late_p90, &late_max);
        platform::log_raw("%s pacer_dropped=%llu ms lag=%.1f ticks ahead=%u/%u release_late_p90=%.1f ms max=%.1f ms\n",
                          waits, (unsigned long long)(frame_pacer_take_dropped_us() / 1000u), lag, ahead, paced,
                          double(late_p90) / 1000.0, double(late_max) / 1000.0);
    }
    // The next interval starts at the time read at the top of this tick, so the time spent on
    // reporting counts towards it and is not lost.
    s_fps_last_time = now;
    s_fps_last_frame = s_frame_count;
}
