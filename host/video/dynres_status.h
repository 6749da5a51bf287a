// Dynamic resolution as the debug server reads and steers it: a summary, a forced level and the
// status members of the active controller. Emulation thread only.
#pragma once

#include <cstdint>

// Each output optional: the host's flag, the renderer's scale, the controller's floor (0 when off).
void psx_dynres_summary(uint32_t* enabled, uint32_t* level, int32_t* floor);
// Forces the active controller to scale (0 or less releases) and steps the renderer when the level
// in force differs; the level in force, or -1 when dynamic resolution is off.
int psx_dynres_force(int scale);
// JSON members (without braces) of the active controller's state.
void psx_dynres_status_json(char* buf, int size);
