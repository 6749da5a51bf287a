// Named counters that mods read back (for example the extra-view NCLIP correction counts).
#pragma once

#include <cstdint>

// Adds amount to the counter called name; names beyond the registry's 128 add to the overflow.
void psx_mod_counter_add(const char* name, unsigned amount);
// The VBlank count stamped on each addition (read through the pointer; null stamps 0).
void psx_mod_counters_set_vblank_source(const uint64_t* vblanks);
// Copies up to max counters (names of at most 95 bytes with the terminator) and the overflow total;
// the number of counters registered.
int psx_mod_counters_snapshot(char (*names)[96], uint64_t* counts, uint64_t* last_frames, int max,
                              uint64_t* overflow);
