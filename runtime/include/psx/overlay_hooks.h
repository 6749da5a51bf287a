// What the bus, the interrupt checker, the guest scheduler and the dispatcher call in the shard
// loader. The loader sits above the core and the CPU (it hands their services to shards), so the
// core owns this record and the words below, and the loader fills the record when it starts
// (overlay_loader_init). Until then nothing runs natively and no shadow comparison runs.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/quiet_switches.h"
#include "psx/store_switches.h"

struct CPUState;

struct PsxOverlayHooks {
    // 1 when the PC ran natively (cpu->pc holds the continuation), 0 when it is the interpreter's.
    int (*dispatch)(CPUState* cpu, uint32_t pc);
    int (*call_native)(CPUState* cpu, uint32_t target);
    int (*is_candidate)(uint32_t pc);
    // CRC-32 of the shard code covering phys and its flag byte; 0 when none.
    uint32_t (*resident_crc_at)(uint32_t phys, uint8_t* flag);
    // A store reached a watched page.
    void (*note_code_write)();
    void (*active_write_check)(uint32_t phys, uint32_t width);
    void (*resync_validation_after_restore)();
    // The shadow comparison around exception escapes and guest thread switches.
    void (*shadow_escape_fixup)(uint64_t epoch);
    int (*shadow_native_thread_switch_bail)();
    void (*shadow_scheduler_escape_fixup)();
    // 1 while a shadow comparison re-runs guest code.
    int (*shadow_diff_active)();
    // The loader's native-dispatch miss counters by reason: above the kernel, then in the kernel.
    void (*get_miss_reasons)(uint64_t outside[13], uint64_t kernel_window[13]);
};

extern PsxOverlayHooks g_overlay_hooks;

// Nonzero once the shard loader is initialised; the dispatcher asks it nothing before.
extern QuietSwitch<uint32_t> g_overlay_loader_active;
// Flushes the cycles the running shard holds back; null while no shard runs. The bus calls it
// before every guest store through the full bus.
extern StoreSwitch<void (*)(), kStoreSwitchShardFlush> g_overlay_flush_pending_cycles;
// Saved and restored around shadow comparisons; the MMIO path counts accesses while it is set.
extern int32_t g_shadow_mmio_watch;

// The answers of a build without a shard loader; the record starts with them.
PsxOverlayHooks psx_overlay_hooks_defaults();
