// The netplay bisect traces are not part of this build: none is ever armed.
#include "netplay/bisect_traces.h"

int psx_netplay_cd_bisect_active() { return 0; }
bool psx_start_bisect_enabled() { return false; }
void psx_start_bisect_log(const char*, uint64_t, int, int, int, int, int, int, int) {}
bool psx_start_consumer_enabled() { return false; }
uint64_t psx_start_consumer_offline_frame() { return 0; }
void psx_start_consumer_note(int, uint64_t, uint16_t) {}
