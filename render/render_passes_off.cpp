// Render passes, local views and stereo pairs are not part of this build: no pass runs, so nothing
// is ever refused by one, every request is answered "backend not ready", and the statistics stay
// zero.
#include "render/render_passes.h"

int psx_mod_render_pass_status() { return 1; }
int psx_mod_render_local_view_status() { return 1; }
int psx_mod_render_stereo_status() { return 1; }

void render_pass_get_stats(RenderPassStats* out) {
    if (out) *out = RenderPassStats{};
}

void render_stereo_get_stats(RenderStereoStats* out) {
    if (out) *out = RenderStereoStats{};
}

int render_stereo_capture_records(RenderStereoCapture*, int) { return 0; }
