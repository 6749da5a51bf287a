// The fiber (LLE) guest thread scheduler is not part of this build.
#include "psx/cpu_state.h"
#include "psx/guest_scheduler.h"

int psx_lle_scheduler_available() { return 0; }

int psx_lle_change_thread(CPUState*, uint32_t, uint32_t) { return -1; }
