// Round-trip measurement of a build without it: every member's time is unknown.
#include "netplay/lobby/lobby_internal.h"

void lobby_rtt_record(const char*, int) {}
void lobby_rtt_close_waiting_room() {}

extern "C" {

int psx_lobby_member_latency_ms(int) { return -1; }
void psx_lobby_resume_waiting_room_rtt() {}

}  // extern "C"
