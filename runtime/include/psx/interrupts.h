// Interrupt controller (I_STAT, I_MASK, CAUSE.IP2) and the poll point where interrupts are delivered.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// Interrupt lines.
enum PsxIrqLine : uint32_t {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO = 7,
    PSX_IRQ_SIO1 = 8,
    PSX_IRQ_SPU = 9,
    PSX_IRQ_LIGHTPEN = 10,
};

void psx_irq_raise(uint32_t line, uint32_t tag);
void psx_irq_refresh_cause_ip2();
void psx_irq_set_cause_ptr(uint32_t* cause);

// Poll points.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
// How many psx_check_interrupts_quiet calls at pc in a row, from now on, would each answer 1 while
// nothing changes between them but the registers and the clock's count (kept short of the next
// service) and g_psx_savestate_pending stays clear (the caller's to check before each): 0 when
// that cannot be promised for the next one. stores: between two calls the caller also stores into
// RAM or the scratchpad, at least once each time, and through no I/O (called right after a quiet
// poll at pc answered 1).
uint32_t psx_check_interrupts_quiet_repeats(CPUState* cpu, uint32_t pc, bool stores);
// The records of n such calls made in place by the caller, which folded the batch as each does.
void psx_check_interrupts_quiet_repeated(uint32_t n);
// The poll native code makes at the head of a loop that stores and calls nothing, where nothing is
// pending: the block-boundary poll the interpreter makes there (psx_check_interrupts_quiet, else the
// full poll), so that the wait passes pass the loop as they pass it interpreted. Returns how many such
// polls in a row the caller may leave out, as the pass would note nothing at them.
uint32_t psx_check_interrupts_wait_note(CPUState* cpu, uint32_t pc);
int psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t delay_slot_pc, uint32_t branch_target, int taken,
                                    uint32_t delay_slot_word);
int psx_interrupt_delivery_needed(CPUState* cpu);
int psx_irq_opcode_eligible(uint32_t pc);
int psx_interrupt_cooldown_active();

uint32_t psx_get_in_exception();
// I_STAT and I_MASK as the interrupt controller holds them (for diagnostics records).
uint32_t interrupts_get_i_stat();
uint32_t interrupts_get_i_mask();
// Both words as a loaded machine state holds them; CAUSE.IP2 follows.
void interrupts_set_i_stat_mask(uint32_t i_stat, uint32_t i_mask);
// Holds a pending line back from delivery (clears its I_STAT bit) or sets it again, without the
// device trace a raise writes.
void interrupts_hold_line(uint32_t line, int held);
int32_t psx_exception_nest_depth();
uint32_t psx_defer_switch_pending();
uint64_t psx_exception_setjmp_epoch();
uint32_t psx_last_irq_check_pc();
uint32_t psx_compiled_irq_resume_pc();
uint64_t psx_last_irq_check_cycle();
uint64_t psx_interrupt_total_checks();
uint32_t psx_interrupt_fast_maintenance();

void psx_note_changethread_in_handler_switch();
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches();
uint32_t psx_irq_resume_context_snapshot_site();
uint32_t psx_irq_resume_context_snapshot_pc();
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe();

void psx_snapshot_host_call_begin();
uint32_t psx_snapshot_host_call_end();
void psx_snapshot_host_call_reset();
uint32_t psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(uint32_t depth);

void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* path_entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total_checks,
                                   uint64_t* eval, uint64_t* deliver_count);

struct InterruptsResumeTiming {
    uint64_t cooldown_until;
    uint32_t last_sio_seq_seen;
    uint64_t last_sio_progress_cycle;
    uint32_t defer_switch_from;
    uint32_t defer_switch_target;
    uint32_t defer_switch_pending;
};
void interrupts_resume_timing_get(InterruptsResumeTiming* out);
void interrupts_resume_timing_set(const InterruptsResumeTiming* in);

void interrupts_init();
void interrupts_resync_after_restore();

// The 64-byte interrupt timing section of a machine state: field clock (four words), pending
// raster rises, SIO progress watch (sequence, cycle), exception cooldown, the armed delay-slot entry
// (PC, branch target, CAUSE bits) and the deferred thread switch (source, target, pending). Write
// returns the position after the section (null for a null buffer); read needs exactly 64 bytes,
// applies them and keeps them for the resync after the load.
uint32_t interrupts_timing_wire_bytes();
uint8_t* interrupts_timing_wire_write(uint8_t* buffer);
int interrupts_timing_wire_read(const uint8_t* buffer, uint32_t size);

// Delivery counters.
extern uint64_t g_irq_deliver_count;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_cdrom_deliver_count;
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
extern uint64_t g_exc_exits_total, g_exc_cycles_total;
extern uint64_t g_exc_src_deliveries[12];
extern uint64_t g_exc_src_cycles[12];
