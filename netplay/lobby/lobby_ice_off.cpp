// ICE signalling and hand-over of a build without ICE: signals are not kept, TURN credentials are
// not used, and a launch that needs connected ICE agents is refused.
#include "netplay/lobby/lobby_internal.h"

void lobby_ice_discard_handover() {}
int lobby_ice_prepare_handover() { return -1; }
void lobby_ice_turn_requested() {}
void lobby_ice_turn_credentials(const char*) {}
void lobby_ice_receive_signal(int, int, const char*, const char*) {}

extern "C" {

int psx_lobby_ice_available() { return 0; }
void psx_lobby_clear_signals() {}
void psx_lobby_set_ice_signal_accept(int) {}

}  // extern "C"
