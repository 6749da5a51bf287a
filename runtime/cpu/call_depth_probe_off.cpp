// The call-depth probe is not part of this build: no crossing between interpreted and native code
// is watched, so nothing is noted and the probe never trips.
#include "psx/cpu_dispatch.h"

#include <cstdio>

void dirty_ram_xprobe_call_note(CPUState*, uint32_t, uint32_t, uint32_t) {}
void dirty_ram_xprobe_arm(int, int, int) {}
void dirty_ram_xprobe_watch_set(const char*) {}
int dirty_ram_xprobe_watch_count() { return 0; }
int dirty_ram_xprobe_watch_get(int, uint32_t*) { return 0; }
int dirty_ram_xprobe_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const int n = std::snprintf(buf, static_cast<size_t>(size), "{\"built\":0,\"armed\":0,\"calls\":0}");
    return n < 0 ? 0 : n < size ? n : size - 1;
}
