// Weak stand-in for the timing core's neighbour without an owner yet: no mod host scope.
#include "runtime/stubs/timing_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB int psx_mod_host_output_scope() { return 0; }
