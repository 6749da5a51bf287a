// The host state mods own, set up at the start of every game session.
#pragma once

#include <cstdint>

// The values a mod may take over, as the configuration gave them before any mod ran: captured at
// the first session, put back at every later one.
struct ModOwnedBaseline {
    int32_t valid = 0;
    int32_t vsync = 0;
    int32_t interpolation = 0;
    int32_t interpolation_fps = 0;
    int32_t auto_skip_fmv = 0;
    double guest_frame_period_ms = 0;
    double frame_period_ms = 0;
    // The player's rewind choice, which a plugin's rewind request replaces for its session.
    int32_t rewind_enabled = 0;
    int32_t rewind_depth = 50;
    int32_t rewind_interval = 15;
};
extern ModOwnedBaseline g_mod_owned_baseline;

// false when the session cannot start (the reason is already printed).
bool begin_session_mod_state(bool netplay);
// The player's video choices made in the launcher between sessions become the baseline's, so the
// next session starts from them (nothing before the first session).
void mod_session_baseline_set_video(int vsync, bool interpolation, int interpolation_fps);
// Every frame: once a session, the player is told on screen that a mod's RAM patch was refused
// (the game plays without it), which a refusal at the game's entry or after a state load decides.
void mod_session_refusal_notice_tick();
