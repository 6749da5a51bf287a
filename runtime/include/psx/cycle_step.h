// One instruction's guest cycle with the interpreter's load-use interlock, for code that replays
// guest instructions outside the interpreter.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

// write_mask: the registers the instruction names (bit n = register n); their credits end, as the
// interpreter ends those of every register an instruction reads or writes.
void psx_cyc_step(CPUState* cpu, uint32_t write_mask);
