// Render passes as the I/O decode asks them.
#pragma once

#include <cstdint>

// While a pass runs: 1 when the pass lets the I/O load at phys through.
int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width);
