// Render passes as the I/O decode asks them.
#pragma once

#include <cstdint>

// While a pass runs: 1 when the pass lets the I/O load at phys through.
int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width);
// Nonzero while a pair published at rendered_cycle is recent enough to show: at most 24 VBlanks old.
int render_pass_stereo_pair_fresh(uint64_t rendered_cycle, uint64_t now_cycle, unsigned cycles_per_vblank);
