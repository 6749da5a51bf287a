// The debug server as the pad readers see it: no override, no route of its own, the frame counter
// these tests set.
#include "debug/debug_server.h"

uint64_t s_frame_count = 0;
bool debug_server_input_override_active() { return false; }
int debug_server_apply_dualshock_input(int) { return 0; }
bool debug_server_input_route_owns_ports() { return false; }
