// The call-depth probe is not part of this build: no crossing between interpreted and native code
// is watched, so nothing is noted and the probe never trips.
#include "psx/cpu_dispatch.h"

void dirty_ram_xprobe_call_note(CPUState*, uint32_t, uint32_t, uint32_t) {}
