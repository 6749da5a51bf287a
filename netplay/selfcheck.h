// The determinism self-check.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

int psx_selfcheck_enabled();
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
bool selfcheck_input_locked();
// true with *word replaced while the check mashes the pad.
bool psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type);
