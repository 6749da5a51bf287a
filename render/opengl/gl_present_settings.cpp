// Settings of the picture shown in the window, kept for the presenters.
#include "render/opengl/gl_internal.h"

int s_scanline_on = 0;
float s_scanline_strength = 0.0f;

int gl_renderer_set_scanlines(int on, float strength) {
    s_scanline_on = on ? 1 : 0;
    s_scanline_strength = strength;
    return s_scanline_on;
}
