// Routing of one displayed frame to the presenter: the OpenGL window or the software path.
#pragma once

#include <cstdint>

extern bool s_disabled_frame_presented, s_force_present_after_load;
extern int s_d24_prev_mdec, s_d24_saw_gap;

// Presents the GPU's current picture; false when the frame ended without reaching the presenter.
bool present_routed_frame();
// Session start: the blank and forced-present flags and the movie cut-over state are cleared.
void presentation_session_reset();
// A loaded state (or a rollback snapshot) ends whatever 24-bit movie was showing: the GPU's movie
// rows and the cut-over and gap flags start over; `showing` is whether a 24-bit picture (or the
// decoder) is up now, so the first frame after the load does not count as a movie starting.
void presentation_movie_reset(bool showing);

// The rollback catch-up rule of one frame while netplay re-simulates: true when the last picture is
// held instead. A tick is shown once; a movie's re-simulated frames never; a tick already shown is
// shown again live only with 25 or more confirmed ticks to go and at most every 150 ms.
struct ResimPresentInputs {
    uint32_t remaining, sim, target;
    bool media;
    uint64_t now_ms;
};
extern uint32_t s_netplay_present_sim_watermark;
extern uint64_t s_catchup_present_ms;
bool resim_present_hold(const ResimPresentInputs& in);

// What the picture of a frame becomes under netplay's own views and widescreen: the player's local
// view, a split-screen half, or the whole (wide) picture, and the present ring's kind for it.
struct PresentViewInputs {
    bool depth24, canvas, native43;
    int width, height, canvas_width;
    bool local_view;
    bool split;  // vertical split-screen viewport in a netplay session
    int port;
    bool ws_engaged, native_wide_active, wide_supported;
    int viewport_width, nw_extra;
};
struct PresentLayout {
    bool local_view, widened_half, wide, native43;
    int split_port;  // -1 without a split half
    int present_width;
    uint8_t kind;
};
PresentLayout present_layout(const PresentViewInputs& in);
// Moves rows y..y+h-1, columns x..x+w-1 of an image `width` pixels wide to its top-left, packed.
void present_crop(uint32_t* pixels, int width, int x, int y, int w, int h);
