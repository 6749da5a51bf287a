// Weak stand-ins: no save-state scope kept, no netplay.
#include "runtime/stubs/cdrom2_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB void savestate_set_disc_scope(int32_t) {}
KESTRIVEL_STUB int psx_netplay_active() { return 0; }
