// The guest R3000A register record and the guest code dispatcher.
// The byte layout is part of the native shard interface: shards address these fields by offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/gte_registers.h"

struct CPUState {
    uint32_t gpr[32];  // r0..r31; r0 forced to 0 after every instruction that may write it
    uint32_t pc;       // continuation PC in the dispatcher's sense (0 = normal return)
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];      // 8 BadVaddr, 12 SR, 13 CAUSE, 14 EPC
    // The GTE's registers in the form its commands use, reached through the transfers of psx/gte.h.
    Kestrivel::GTE::GTEState gte;
    uint8_t gte_spare[256 - sizeof(Kestrivel::GTE::GTEState)];
    uint32_t reserved0;
    uint32_t (*read_word)(uint32_t addr);
    void (*write_word)(uint32_t addr, uint32_t value);
    uint32_t (*read_half)(uint32_t addr);
    void (*write_half)(uint32_t addr, uint32_t value);
    uint32_t (*read_byte)(uint32_t addr);
    void (*write_byte)(uint32_t addr, uint32_t value);
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t load_credit[33];  // index 32 = "no register", never consumed
    uint8_t load_credit_reg;
    uint8_t load_prev_reg;
    uint8_t load_last_reg;  // 32 = none
    int32_t load_last_credit;
    uint32_t ld_pend_reg;  // 0 = no pending load
    uint32_t ld_pend_value;
    uint32_t ld_pend_age;
    uint32_t reserved1;
};

static_assert(sizeof(void*) == 8, "CPUState layout assumes 8-byte function pointers");
static_assert(sizeof(CPUState) == 648);
static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, gte) == 268);
static_assert(offsetof(CPUState, reserved0) == 524);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_word) == 536);
static_assert(offsetof(CPUState, read_half) == 544);
static_assert(offsetof(CPUState, write_half) == 552);
static_assert(offsetof(CPUState, read_byte) == 560);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_busy_until) == 576);
static_assert(offsetof(CPUState, gte_busy_until) == 584);
static_assert(offsetof(CPUState, load_credit) == 592);
static_assert(offsetof(CPUState, load_credit_reg) == 625);
static_assert(offsetof(CPUState, load_prev_reg) == 626);
static_assert(offsetof(CPUState, load_last_reg) == 627);
static_assert(offsetof(CPUState, load_last_credit) == 628);
static_assert(offsetof(CPUState, ld_pend_reg) == 632);
static_assert(offsetof(CPUState, ld_pend_value) == 636);
static_assert(offsetof(CPUState, ld_pend_age) == 640);
static_assert(offsetof(CPUState, reserved1) == 644);

// COP0 register numbers the runtime names.
enum : uint32_t {
    COP0_BPC = 3,
    COP0_BDA = 5,
    COP0_DCIC = 7,
    COP0_BADVADDR = 8,
    COP0_BDAM = 9,
    COP0_BPCM = 11,
    COP0_SR = 12,
    COP0_CAUSE = 13,
    COP0_EPC = 14
};

// Zero-fills the record, sets load_last_reg to 32 and the six bus access functions, and connects
// the CPU to the core (psx_cpu_hooks_install).
void psx_cpu_state_init(CPUState* cpu);
// Fills the core's CPU hook record: dispatch through the BIOS backend registry, the guest thread
// scheduler and the interpreter's pending load.
void psx_cpu_hooks_install();

// Runs guest code at entry_pc until control reaches return_addr (0 = none) or leaves by another
// route. 1 handled (cpu->pc holds the continuation, 0 after a normal return), 0 not handled.
int dirty_ram_dispatch(CPUState* cpu, uint32_t entry_pc, uint32_t return_addr);

// Commits the pending load (record and process-wide slot); returns the register committed from
// the process-wide slot, 0 when none.
uint32_t dirty_ram_ld_delay_flush(CPUState* cpu);
