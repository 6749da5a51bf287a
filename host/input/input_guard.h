// The guard that keeps a button which closed a menu (or resumed the game) from reaching it.
#pragma once
#include <cstdint>

extern uint64_t g_savestate_input_guard_min_until;  // SDL ticks; 0 when unarmed
extern uint64_t g_savestate_input_guard_max_until;

// Arms the guard from now: input is held back for at least 90 ms and at most 700 ms.
void savestate_input_guard_arm();
// 1 while game input must still be held back.
int savestate_input_guard_active();
