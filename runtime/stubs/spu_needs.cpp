// Weak stand-ins for the SPU's neighbours; the real definitions win at link time.
#include "runtime/stubs/spu_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB uint64_t s_frame_count = 0;
