// Dispatch misses of native code are never recorded in this build (nothing runs natively).
#include "debug/debug_server.h"

uint64_t psx_segment_miss_total() { return 0; }
