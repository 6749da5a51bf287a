// No input route plays in these tests: nothing owns or forces a pad.
#include "psx/input_route.h"

int input_route_session_release_port2() { return -1; }
bool input_route_session_release_dualshock(int) { return false; }
bool input_route_session_owns_ports() { return false; }
bool input_route_session_preserves_ports_on_refresh() { return false; }
bool input_route_session_recording() { return false; }
