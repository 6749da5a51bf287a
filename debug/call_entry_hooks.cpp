// The call-entry and dispatch trace hooks of the debug server.
#include "debug/debug_server.h"

uint32_t g_psx_last_fn_entry = 0;

void debug_server_log_call_entry_fn(uint32_t function) { g_psx_last_fn_entry = function; }
void debug_server_log_call_entry_cpu() {}
void debug_server_trace_dispatch() {}
