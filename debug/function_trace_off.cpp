// The function trace is not part of this build: no function entry is ever seen.
#include "debug/debug_server.h"

uint32_t g_psx_last_fn_entry = 0;
