// Rewind is not part of this build: no snapshot is taken and the view never opens.
#include "psx/cpu_state.h"
#include "psx/rewind.h"

void psx_rewind_poll(CPUState*, uint32_t) {}
int psx_rewind_is_open() { return 0; }
int psx_rewind_title_blocked() { return 0; }
void psx_rewind_toggle() {}
void psx_rewind_discard_history() {}
