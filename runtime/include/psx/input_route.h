// Input routes: scripted pad input with its verdicts, as the session, the host frame and the
// pads see it.
#pragma once

// 1 when the route file was admitted for this run.
int input_route_session_admit(const char* path);
// The route's verdict at the frame boundary: -1 while none is reached.
int input_route_session_boundary();
// The pad word the route forces this frame: -1 when none.
int input_route_session_release_override();
int input_route_session_release_port2();
bool input_route_session_release_dualshock(int word);
bool input_route_session_owns_ports();
bool input_route_session_preserves_ports_on_refresh();
bool input_route_session_recording();
