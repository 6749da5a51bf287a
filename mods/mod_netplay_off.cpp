// No mod netplay in this build: no session is ever active and no title profile is selected.
#include "mods/mod_netplay.h"

void psx_mod_netplay_set_active(int) {}
int psx_mod_netplay_active() { return 0; }
void psx_mod_netplay_set_options_identity(const char*) {}
int psx_mod_netplay_has_profile() { return 0; }
const PSXModNetplayProfile* psx_mod_netplay_profile() { return nullptr; }
int psx_mod_netplay_set_aspect(int) { return 0; }
int psx_mod_netplay_aspect() { return 0; }
int psx_mod_netplay_rollback_supported() { return 1; }
