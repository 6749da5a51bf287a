// What the CD-ROM lid, disc swaps, load acceleration and state section need from neighbours not
// built yet: save states and netplay.
#pragma once

#include <cstdint>

// Save states: keeps save states of different discs apart.
void savestate_set_disc_scope(int32_t scope);
// Netplay: nonzero while a session runs.
int psx_netplay_active();
