// Weak stand-ins for the SPU's neighbours; the real definitions win at link time.
#include "runtime/stubs/spu_needs.h"

#include "psx/stub.h"

