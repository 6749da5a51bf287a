// Published multi-view pictures (stereo eye pairs and split-screen local views) as the present path
// reads them. The render passes capture and publish them; two pair records alternate so that one
// stays complete while the next is built.
#pragma once

#include <cstdint>

#include "render/opengl/gl_internal.h"
#include "render/opengl_present.h"

struct GlStereoPair {
    GLuint tex[4], fbo[4];
    int32_t w[4], h[4];
    int32_t rect[4];  // the VRAM rectangle the views were rendered for: x, y, width, height
    uint32_t state;   // mask of the captured views
    uint32_t views;
    uint64_t pair_id;
    uint64_t guest_cycle;
    int32_t view_offset[4][3];
};

extern GlStereoPair s_stereo_pair[2];
extern int s_stereo_current, s_stereo_valid;
// 0 off, 1 stereo eyes, 2 local pair, 3 local grid, 4 local triple.
extern int s_stereo_mode;
extern uint64_t s_stereo_presents;

// The group viewport and the views' viewports of a multi-view present in a W x H window (origin
// bottom left) at display aspect num:den; the number of views laid out.
int gl_multiview_layout(int W, int H, int mode, int views, int num, int den, GlViewport* group, GlViewport out[4]);
// Step of the VRAM present: the published pair instead of a w x h display picture; 1 when shown.
int present_multiview(int w, int h);
// The fallback local layout of the ordinary picture just drawn into the window rectangle x, y, w, h
// (origin bottom left); 1 when drawn, with the layout's outer rectangle in the four values.
int local_pair_present_shared(int* x, int* y, int* w, int* h);
// The context is gone with its objects: the pairs and the read-back surface are made again, and no
// pair is shown until one is published on the new context.
void stereo_forget_context();
