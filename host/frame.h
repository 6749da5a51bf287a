// The host frame: run once per guest VBlank on the emulation thread, from the GPU's callback.
#pragma once
#include <cstdint>

#include "debug/debug_server.h"

struct VBlankFrameResult {
    int netplay_frame;
    int skip_present;
    int input_override;  // -1 when no pad word is forced this frame
};

extern int s_render_thread_tried;

void sdl_vblank_present();
VBlankFrameResult* sdl_vblank_present_body(VBlankFrameResult* out);

// Host frames since the session started.
uint64_t host_frame_counter();
// A state load puts the counter back to the frame the state was taken at.
void host_frame_set_counter(uint64_t frame);

// Session start: the frame counter and the skip counters return to 0.
void host_frame_session_reset();

// Tests: called with the name of each step as the frame reaches it (null turns it off).
void host_frame_set_step_observer(void (*observer)(const char* step));
