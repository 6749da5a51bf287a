// Render passes are not part of this build: no pass runs, so nothing is ever refused.
#include "render/render_passes.h"

int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
