// The OpenGL renderer's services to the renderer facade, the GPU and the host.
#pragma once

#include "psx/gpu_renderer.h"

// The OpenGL backend's operation table, null when it is not available.
const GpuRenderBackend* gl_backend_get();
int gl_renderer_texture_banks_supported();
int gl_renderer_pgxp_render_wanted();
int gl_renderer_select_texture_bank(int bank);
// Switches the scanline effect; returns 1 when it is on afterwards.
int gl_renderer_set_scanlines(int on, float strength);
// Backdrop stretch of the wide margins: on/off and the stretch in percent (0: automatic).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
