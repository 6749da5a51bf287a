/*
 * Asks the debug server anew on each call; nothing is cached.
 */
#include "host/video/present_ring_gate.h"

#include "debug/debug_server.h"

int present_ring_gate_open() {
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    return listening;
}
