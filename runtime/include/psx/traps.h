// Guest exceptions and system calls: the trap layer reached from interpreted and native code.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

extern uint32_t g_pc0_reason;

int psx_syscall(CPUState* cpu, uint32_t code);
int psx_guest_syscalls_active();
[[noreturn]] void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc);
// An instruction fetch at pc from the scratchpad or the I/O ports, which the bus refuses: enters the
// instruction bus error exception (cpu->pc at the vector) and answers 1; 0 for any other pc.
int psx_instruction_bus_error(CPUState* cpu, uint32_t pc);
// Whether pc lies where the console executes the words its registers answer with (the DMA
// registers and the SPU): the interpreter runs them as it runs RAM.
int psx_io_executable(uint32_t pc);
int psx_game_break(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector);
[[noreturn]] void psx_arith_overflow(CPUState* cpu);
[[noreturn]] void psx_unaligned_access(CPUState* cpu, uint32_t addr, uint32_t pc);
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);
// The first time RA became 1 (latched once): site, PC, previous RA, frame, in-exception flag, SP.
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_frame, g_ra_tw_in_exc,
    g_ra_tw_sp;
struct BreakGuestVectorStats {
    uint32_t count, first_pc, first_code;
};
void psx_break_guest_vector_stats(BreakGuestVectorStats* out);
[[noreturn]] void trap_crash(const char* message);
uint32_t traps_parity_rw(CPUState* cpu, uint32_t addr);

// Writes the pending delayed load to its register and clears the slot; r0 stays 0. In line: the
// interpreter and every chain between its blocks commit here.
inline void traps_commit_delayed_load(CPUState* cpu) {
    if (cpu->ld_pend_reg) cpu->gpr[cpu->ld_pend_reg & 31] = cpu->ld_pend_value;
    cpu->ld_pend_reg = 0;
    cpu->ld_pend_age = 0;
    cpu->gpr[0] = 0;
}
