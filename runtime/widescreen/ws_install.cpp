// Hands the GPU's and the GTE's widescreen records this layer's answers; the entries whose owners
// are not part of this build keep the answers of widescreen off.
#include "psx/gpu_widescreen.h"
#include "psx/gte_widescreen.h"
#include "runtime/widescreen/ws_internal.h"

void psx_widescreen_install() {
    PsxGpuWidescreen g = psx_gpu_widescreen_off();
    g.ws_disp_w = ws_disp_w;
    g.ws_nw_configured_offset = ws_nw_configured_offset;
    g.gpu_ws_present_native_43 = gpu_ws_present_native_43;
    g.ws_local_viewport_draw_target = ws_local_viewport_draw_target;
    g.ws_local_viewport_divider = ws_local_viewport_divider;
    g.split_trace_note_draw_area = split_trace_note_draw_area;
    g.ws_nw_sync_target = ws_nw_sync_target;
    g.ws_draw_area_x_bounds = ws_draw_area_x_bounds;
    g.ws_scene_reset = ws_scene_reset;
    g.ws_nw_extra = ws_nw_extra;
    g.ws_nw_present_width = ws_nw_present_width;
    g_gpu_ws = g;

    PsxGteWidescreen t = psx_gte_widescreen_off();
    t.psx_ws_note_gte_project = psx_ws_note_gte_project;
    t.gpu_ws_present_native_43 = gpu_ws_present_native_43;
    t.gpu_render_projective_enabled = gpu_render_projective_enabled;
    t.gpu_ws_precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
    g_gte_ws = t;
}
