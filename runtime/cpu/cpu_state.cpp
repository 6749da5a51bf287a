// Start-up state of the one CPU record.
#include "psx/cpu_state.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_timing.h"
#include "psx/memory.h"

#include <cstring>


// Zeroes the record, then sets what may not stay zero: the bus pointers, and load_last_reg, where
// 32 lies past the real registers and stands for no load.
void psx_cpu_state_init(CPUState* cpu) {
    memset(cpu, 0, sizeof *cpu);
    cpu->load_last_reg = 32;
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    psx_cyc_bus_install(cpu);
    psx_cpu_hooks_install();
    interp_breakpoints_follow_dcic(cpu);
}
