// Named counters that mods read back (for example the extra-view NCLIP correction counts).
#pragma once

// Adds amount to the counter called name.
void psx_mod_counter_add(const char* name, unsigned amount);
