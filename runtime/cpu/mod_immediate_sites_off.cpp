// Mod immediate-operand sites are not part of this build: no value set is ever selected.
#include "psx/cpu_dispatch.h"

int psx_mod_immediate_select(int) { return 0; }
