// The guest cycle psx_get_cycle_count() answers, read in line: the GPU's queue and drawing-time
// questions ask it several times for each word a list walk moves.
#pragma once

#include <cstdint>

#include "psx/cycle_clock.h"

inline uint64_t psx_cycle_count_now() {
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
}
