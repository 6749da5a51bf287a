// Rewind: snapshots taken at poll points and the rewind view.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
int psx_rewind_is_open();
int psx_rewind_title_blocked();
void psx_rewind_toggle();
// Forgets every snapshot (another disc was mounted or a state of another disc loaded).
void psx_rewind_discard_history();
