// How far the wide margins stretch a 2D backdrop: shared by the software and OpenGL renderers.
#include "render/opengl_renderer.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
