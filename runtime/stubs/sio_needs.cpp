// Weak stand-ins for the SIO's neighbours that have no owner yet: the frame-timing ring and the
// debug server's pad and card hooks.
#include "runtime/stubs/sio_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t) {}

