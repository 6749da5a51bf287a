// Weak stand-ins for the CD-ROM controller's neighbours: no trace context, no netplay.
#include "runtime/stubs/cdrom_needs.h"

#include "psx/stub.h"


KESTRIVEL_STUB int psx_netplay_cd_bisect_active() { return 0; }
KESTRIVEL_STUB uint32_t psx_netplay_sim_tick() { return 0; }
KESTRIVEL_STUB int psx_netplay_is_resimulating() { return 0; }
