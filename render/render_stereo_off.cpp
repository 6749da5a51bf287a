// Stereo pairs are not part of this build: no pair is ever rendered, the stereo status answers
// "backend not ready" and the statistics stay zero.
#include "render/render_passes.h"

int psx_mod_render_stereo_status() { return 1; }

void render_stereo_get_stats(RenderStereoStats* out) {
    if (out) *out = RenderStereoStats{};
}

int render_stereo_capture_records(RenderStereoCapture*, int) { return 0; }
