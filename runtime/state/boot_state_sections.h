// The container's own sections (CPU, interrupts, root counters, cycles, game start, cycle scale):
// one field list each, shared by the capture and the restore, and the VRAM mirror both keep.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/state_section.h"

// The CPU section as a record: the register record with pc = the resume PC, the GTE's registers as
// the words MFC2 and CFC2 read, the load-delay slot's armed flag beside it.
struct BootStateCpuRecord {
    CPUState cpu;
    uint32_t gte_data[32], gte_ctrl[32];
    uint32_t armed;
};

template <class R>
void boot_state_cpu_fields(StateSection& io, R& r) {
    CPUState& c = r.cpu;
    io.field(c.gpr);
    io.field(c.pc);
    io.field(c.hi);
    io.field(c.lo);
    io.field(c.cop0);
    io.field(r.gte_data);
    io.field(r.gte_ctrl);
    io.field(c.muldiv_busy_until);
    io.field(c.gte_busy_until);
    io.field(c.load_credit);
    io.field(c.load_credit_reg);
    io.field(c.load_prev_reg);
    io.field(c.load_last_reg);
    io.field(c.load_last_credit);
    io.field(c.ld_pend_reg);
    io.field(c.ld_pend_value);
    io.field(r.armed);
}

struct BootStateIrqRecord {
    uint32_t i_stat, i_mask, cycles_since_vblank;
};
template <class R>
void boot_state_irq_fields(StateSection& io, R& r) {
    io.field(r.i_stat);
    io.field(r.i_mask);
    io.field(r.cycles_since_vblank);
}

struct BootStateTimersRecord {
    uint16_t counts[3];
    uint32_t modes[3];
    uint16_t targets[3];
    uint32_t accumulators[3];
    uint32_t secondary[3];
};
template <class R>
void boot_state_timer_fields(StateSection& io, R& r) {
    io.field(r.counts);
    io.field(r.modes);
    io.field(r.targets);
    io.field(r.accumulators);
    io.field(r.secondary);
}

// The VRAM mirror of raw captures: a restore of the VRAM section refreshes it (and clears the dirty
// rows) when dirty tracking is on, else forgets it.
void boot_state_mirror_note_restore(const uint16_t* image);
