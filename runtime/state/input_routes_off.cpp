// Input routes are not part of this build: no route is admitted, none ever finishes and none owns
// or forces a pad.
#include "psx/input_route.h"

int input_route_session_admit(const char*) { return 0; }
int input_route_session_boundary() { return -1; }
int input_route_session_release_override() { return -1; }
int input_route_session_release_port2() { return -1; }
bool input_route_session_release_dualshock(int) { return false; }
bool input_route_session_owns_ports() { return false; }
bool input_route_session_preserves_ports_on_refresh() { return false; }
bool input_route_session_recording() { return false; }
