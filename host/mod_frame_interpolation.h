// Frame interpolation as mods steer it: the blend, the source of blended frames, the present rate,
// and render-pass rate activation, where render passes draw the in-between frames.
#pragma once

#include <cstdint>

#include "render/render_passes/render_pass_mods.h"

struct RenderPassFrameRequest {
    uint32_t struct_size;  // at least 20
    uint32_t period;       // guest interval in source frames, 1..8
    uint32_t offset;       // source frames after the schedule's reference, 0..8
    uint16_t rect[4];      // x, y, w, h of the pass rectangle
};

extern "C" {
int psx_mod_set_frame_interpolation(unsigned fps);
int psx_mod_set_frame_interpolation_blend(unsigned blend);
int psx_mod_set_frame_interpolation_source(unsigned source);
// Runs the in-between passes of one guest frame; how many succeeded.
int psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameRequest* request, RenderPassDraw draw, void* user);
// Presentation at the option's rate ("display" or unknown: the display's) with frames from passes.
int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_key, int flip);
}

// Session start: blend and source back to a linear crossfade following the game's frame flips.
void mod_frame_interpolation_session_reset();
