// Present cadence, the wall-clock pacer, fast forward and the present ring.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;

// The game window, set by session bring-up; null when headless.
extern SDL_Window* g_present_window;

extern double g_guest_frame_period_ms, g_frame_period_ms, g_host_refresh_hz, g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern bool g_mod_native_vblank_rate;
extern int g_netplay_vsync_forced_off, g_present_vsync_disabled;
extern double g_fast_forward_preference;
extern bool g_fast_forward_toggle_mode;
extern int g_manual_turbo_latched;

// The host frame's next deadline in performance-counter ticks; 0 when not started.
extern uint64_t s_frame_pacer;

// The pacer's clock; tests replace it. By default the performance counter and its waits.
struct PacerClock {
    uint64_t (*now)();
    uint64_t (*wait_until)(uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
    uint64_t frequency;
    // A sleep without a spin; the counter at wake-up, which a busy machine can leave late. A match's
    // wait needs it; frame_pacer_wait does not use it.
    uint64_t (*sleep_until)(uint64_t deadline) = nullptr;
};
void frame_pacer_set_clock(const PacerClock* clock);  // null restores the performance counter
// Holds the host frame to period_ms: waits for the deadline when early, catches up without waiting
// when late by under 12 periods, and restarts from now when further behind; `between`, when given,
// runs about every millisecond of the wait.
void frame_pacer_wait(uint64_t* deadline, double period_ms, void (*between)() = nullptr);
// As frame_pacer_wait, for a match's live ticks, scheduled by the game's tick `tick`: catches up a lag
// of up to a second a few ticks per period, and while `ahead` of the peer slows (qnet_sched_pace_step).
// It sleeps in slices (the clock's sleep_until) until a fifth of a millisecond before the release
// and spins only that. The first call asks the scheduler for a short time slice for the calling thread
// (platform::request_short_slice_current_thread).
void frame_pacer_wait_match(uint64_t* deadline, double period_ms, uint32_t tick, int ahead,
                            void (*between)() = nullptr);
// How far behind its schedule the last match tick was released, in periods (negative: early).
double frame_pacer_match_lag_periods();
// Whether frame_pacer_wait_match would have released the match's tick `tick` by now, had every tick
// after the one its last call released been run at once (a correction holding live play); false
// before a call.
bool frame_pacer_match_due(uint32_t tick);
// Inside frame_pacer_wait_match's wait (its `between`): how long until the tick is released; else 0.
uint64_t frame_pacer_match_left_ns();
// How late the match waits since the last call released their ticks, at the 90th percentile and
// the most, in microseconds (0 without a wait).
void frame_pacer_take_release_late(uint64_t* p90_us, uint64_t* max_us);
// The time the pacer gave up on since the last call: how late it was each time it restarted from now.
uint64_t frame_pacer_take_dropped_us();
// A match's schedule since the last call: the lag at the last live tick (periods), ticks paced while
// ahead of the peer, ticks paced.
void frame_pacer_take_match_figures(double* lag_periods, uint32_t* ahead_ticks, uint32_t* ticks);

int host_driver_vsync_unreliable();
int present_effective_swap_interval();
void apply_present_cadence();
int present_should_wall_pace();
int psx_present_vsync_owns_cadence();
void refresh_host_display_cadence(int force_apply, int force_probe);
// The part after the probe: hz and max as read (before the environment overrides).
void refresh_host_display_cadence_probed(int force_apply, int display, double hz, double max_hz);
void log_present_cadence();
void sync_guest_cadence_to_video_standard();
void present_session_reset();

// The display timing and pacing members (without braces), with the OpenGL swap timing as "swaps";
// the formatted length.
int psx_display_timing_json(char* buf, int size);

// The video configuration as telemetry reports it.
struct PsxVideoConfigTelemetry {
    int32_t renderer;             // 2 OpenGL active, 3 Vulkan active, else 1; 0 headless
    int32_t internal_resolution;  // the code in force (-2 reported as -1)
    int32_t aspect_num, aspect_den;
    int32_t widescreen;  // engaged with an aspect other than 4:3
};
void psx_video_config_telemetry(PsxVideoConfigTelemetry* out);

double psx_fast_forward_preference(double x);
double manual_fast_forward_multiplier();
void fast_forward_toggle_flip();
// One host frame's fast-forward step; returns 1 when the frame is not presented.
int fast_forward_frame(bool held);
extern int s_presentation_fast_forward, turbo_was_down, turbo_skip;

struct PresentRecord {
    uint32_t frame;
    uint16_t source_width;
    uint16_t output_height;
    uint16_t present_width;
    uint16_t native_wide_extra;
    uint8_t kind;  // 0 blank, 1 native 4:3, 2 wide, 3 canonical
    uint8_t wide_fallback;
    uint8_t game_mode;
    uint8_t present_native_4_3;
    int32_t frames_since_tag;
    uint16_t gte_vertices;
    uint16_t overhead_primitives;
    uint8_t backdrop_veto;
};
PresentRecord* present_ring_commit(uint8_t kind, uint16_t source_width, uint16_t output_height, uint16_t present_width);
uint64_t present_ring_total();
bool present_ring_get(uint64_t index, PresentRecord* out);
