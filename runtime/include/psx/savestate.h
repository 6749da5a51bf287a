// Save states: requests, the safe-boundary poll and the disc scope.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// Fills the core's state hook record (psx/state_hooks.h) with the polls and the disc scope.
void savestate_hooks_install();

int savestate_pending();
// Serves pending save and load requests at a poll point once a safe resume PC exists.
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
// Keeps the save states of different discs apart.
void savestate_set_disc_scope(int32_t scope);
// Stages a load of the slot for the first safe boundary; 1 when staged.
int savestate_request_load(int slot);
