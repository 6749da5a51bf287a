// Weak stand-ins: no save-state scope kept, no netplay, no host DMA writes.
#include "runtime/stubs/cdrom2_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB void savestate_set_disc_scope(int32_t) {}
KESTRIVEL_STUB int psx_netplay_active() { return 0; }
KESTRIVEL_STUB int dma_host_cdrom_write(uint32_t, const uint8_t*, uint32_t, int32_t) { return 0; }
