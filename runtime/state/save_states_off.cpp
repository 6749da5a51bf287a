// Save states are not part of this build: no request is ever pending and none can be staged.
#include "psx/cpu_state.h"
#include "psx/savestate.h"

int savestate_pending() { return 0; }
void savestate_poll(CPUState*, uint32_t) {}
void savestate_set_disc_scope(int32_t) {}
int savestate_request_load(int) { return 0; }
