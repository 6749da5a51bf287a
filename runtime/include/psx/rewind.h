// Rewind: snapshots taken at poll points and the rewind view.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
int psx_rewind_is_open();
int psx_rewind_title_blocked();
void psx_rewind_toggle();
