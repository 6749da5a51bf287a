// The OpenGL renderer is not part of this build: it holds no texture banks and renders nothing, so
// its notes ask for nothing. Its settings keep their start values.
#include "render/opengl_renderer.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

int gl_renderer_texture_banks_supported() { return 0; }
int gl_renderer_pgxp_render_wanted() { return 0; }
int gl_renderer_select_texture_bank(int) { return 0; }
int gl_renderer_set_scanlines(int on, float) { return on ? 1 : 0; }
