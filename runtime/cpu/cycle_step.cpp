/*
 * Moves the load timing on by one instruction: registers in the write mask lose their credit, then
 * the last load's credit is filed under its register.
 */
#include "psx/cycle_step.h"

#include "psx/cpu_timing.h"

void psx_cyc_step(CPUState* cpu, uint32_t write_mask) {
    psx_load_issue_cycle(cpu);
    for (uint32_t m = write_mask & ~1u; m; m &= m - 1) cpu->load_credit[__builtin_ctz(m)] = 0;
    const uint8_t last = cpu->load_last_reg;
    cpu->load_credit[last] = uint8_t(cpu->load_last_credit);
    // With no load the register is 32, and 32 & 31 is 0, so the OR changes nothing.
    cpu->load_credit_reg = uint8_t(cpu->load_credit_reg | (last & 31));
    cpu->load_prev_reg = last;
    cpu->load_last_reg = 32;
}
