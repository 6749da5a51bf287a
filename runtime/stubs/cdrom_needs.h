// What the CD-ROM controller needs from neighbours (and from its own later parts) whose
// declarations are not in runtime/include/psx yet. Names and signatures are the owners' own;
// the weak definitions in cdrom_needs.cpp step aside when the owner lands.
#pragma once

#include <cstdint>

#include "psx/cdrom.h"

// Interrupt controller: the status register (rt_core owns it; no accessor is public yet).
extern uint32_t g_core_i_stat;

// Debug server and diagnostics.

// Netplay.
int psx_netplay_cd_bisect_active();
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();
