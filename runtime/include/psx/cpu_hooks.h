// What exception delivery, the poll point and the bus call in the CPU side: the BIOS backend's
// dispatch, the guest thread scheduler and the interpreter's pending load. The core owns the
// record; the CPU library fills it when the CPU record is initialised (psx_cpu_hooks_install).
// Until then the record answers as a machine without a CPU does: nothing runs, no guest thread.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/quiet_switches.h"
#include "psx/store_switches.h"

struct CPUState;

struct PsxCpuHooks {
    // Runs guest code at pc through the active BIOS backend.
    void (*dispatch)(CPUState* cpu, uint32_t pc);
    int (*is_dispatchable)(uint32_t pc);
    // CRC-32 of the active BIOS image (0: none).
    uint32_t (*bios_active_crc32)();
    // Lands a load still in its delay slot.
    uint32_t (*ld_delay_flush)(CPUState* cpu);
    uint32_t (*sched_current_tcb)(CPUState* cpu);
    void (*sched_set_current_tcb)(CPUState* cpu, uint32_t tcb);
    void (*sched_save_context)(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
    int (*scheduler_can_resume_at)(uint32_t pc);
    int (*scheduler_top_level_resume_active)();
    int (*hle_scheduler_enabled)();
    // Resume the guest thread at pc from the scheduler's top level; must not return.
    void (*scheduler_rfe_resume)(CPUState* cpu, uint32_t pc, uint32_t note);
    // Leave to the scheduler's top level with an escape reason; must not return.
    void (*scheduler_escape)(uint32_t reason, uint32_t tcb);
    void (*irq_ambient_resync_after_restore)();
    // Lockstep and data shards, called only while their mode flags below are set.
    uint32_t (*ls_read_hook)(uint32_t addr, uint32_t width, uint32_t value);
    void (*ls_write_hook)(uint32_t addr, uint32_t width, uint32_t value);
    void (*ls_note_exception_entry)();
    void (*ls_shadow_record_unreplayable)();
    void (*ds_note_read)(uint32_t addr, uint32_t count);
    void (*ds_note_write)(uint32_t addr, uint32_t count);
    void (*ds_note_dma_write)();
    // A DMA or host store replaced the word at this address: its precise-geometry shadow is dropped.
    void (*pgxp_invalidate_word)(uint32_t address);
};

extern PsxCpuHooks g_cpu_hooks;

// Modes of the CPU side that the bus checks on every access; the core holds them.
extern StoreSwitch<uint32_t, kStoreSwitchLockstep> g_ls_mode;  // lockstep: 1 record, 2 replay
extern QuietSwitch<uint32_t> g_ls_replay_active;   // a lockstep replay charges no cycles here
extern QuietSwitch<int32_t> g_ls_suppress_record;  // lockstep recording held off around a check
extern StoreSwitch<uint32_t, kStoreSwitchDataShard> g_ds_recording;  // a data shard is recording guest loads

// The answers of a machine without a CPU; the record starts with them.
PsxCpuHooks psx_cpu_hooks_defaults();

[[noreturn]] void psx_cpu_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t note);
[[noreturn]] void psx_cpu_scheduler_escape(uint32_t reason, uint32_t tcb);
