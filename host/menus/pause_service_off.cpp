// No nested host pause loop or disc tray in this build: there is nothing to carry out, and the
// tray holds no roster.
#include "host/menus/menus.h"

void host_pause_service() {}
int psx_disc_tray_cycle(int, int) { return 1; }
int psx_disc_tray_mounted() { return 0; }
uint64_t psx_disc_tray_log(DiscTrayEvent*) { return 0; }
