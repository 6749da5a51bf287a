// The replay frame driver, called by the host frame before player 1's input reaches the ports.
#pragma once

#include <cstdint>
#include <string>

struct ReplayFrameHost {
    uint32_t initialised = 0;
    uint32_t exit_at_end = 0;
    uint32_t fast = 0;
    int32_t saved_turbo_latch = -1;
    const char* pending_play = nullptr;
    const char* record_path = nullptr;
    int64_t record_at = -1;
    int64_t record_frames = 0;
    int64_t recorded_frames = 0;
    bool boot_recording = false;
    std::string boot_path;
    uint64_t frame_counter = 0;
    uint32_t previous_state = 0;

    void reset();
};

extern ReplayFrameHost g_replay_frame_host;

// p1: the host's player-1 override word for this frame, negative for none; holds the replayed
// button word on return while the session owns player 1.
void replay_frame_boundary(int* p1);
// True when the run was asked to play a replay or to record one from power-on.
bool replay_frame_power_on_requested();
// Session start: restores a saved turbo latch, resets the driver, frame number -1.
void replay_frame_session_reset();
void replay_frame_times_write();
