// No mod runs in this build, so nobody reads the named counters: adding to one keeps nothing.
#include "mods/mod_counters.h"

void psx_mod_counter_add(const char*, unsigned) {}
