// What the GTE needs from neighbours that are not built yet (widescreen, netplay, fatal halt).
// Weak stand-ins live in gte_needs.cpp; the real owners replace them.
#pragma once

#include "psx/gpu_widescreen.h"

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"

// Widescreen.

// Netplay.
int psx_netplay_active();

// Debug server: stops emulation with a fatal message.
