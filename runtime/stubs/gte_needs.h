// What the GTE needs from neighbours that are not built yet (widescreen, netplay, fatal halt).
// Weak stand-ins live in gte_needs.cpp; the real owners replace them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"

// Widescreen.
void psx_ws_note_gte_project(unsigned count);
int gpu_ws_present_native_43();
void gpu_ws_note_gte_sxy(int sx, int sy);
int gpu_render_projective_enabled();

// Netplay.
int psx_netplay_active();

// Debug server: stops emulation with a fatal message.
