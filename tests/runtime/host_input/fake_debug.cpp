// The debug server as the pad readers see it: no override, the frame counter these tests set.
#include "debug/debug_server.h"

uint64_t s_frame_count = 0;
bool debug_server_input_override_active() { return false; }
