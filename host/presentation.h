// Routing of one displayed frame to the presenter: the OpenGL window or the software path.
#pragma once

extern bool s_disabled_frame_presented, s_force_present_after_load;
extern int s_d24_prev_mdec, s_d24_saw_gap;

// Presents the GPU's current picture; false when the frame ended without reaching the presenter.
bool present_routed_frame();
// Session start: the blank and forced-present flags and the movie cut-over state are cleared.
void presentation_session_reset();
