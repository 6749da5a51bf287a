// How long a published stereo pair or group of local views stays on screen.
#include "render/render_passes.h"

int render_pass_stereo_pair_fresh(uint64_t rendered_cycle, uint64_t now_cycle, unsigned cycles_per_vblank) {
    if (now_cycle < rendered_cycle) return 0;
    return now_cycle - rendered_cycle <= uint64_t(24) * cycles_per_vblank ? 1 : 0;
}
