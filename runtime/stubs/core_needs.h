// Stand-ins for the neighbours of the memory/timing core that are not built yet. Each symbol
// carries the owner's exact name and signature; the owner's strong definition replaces the weak
// one here.
#pragma once

#include "psx/kernel_bless.h"

#include "codegen/overlay_loader.h"

#include <csetjmp>
#include <cstdint>

#include "psx/source_gpu_runtime.h"
#include <string>
#include <utility>
#include <vector>

#include "psx/cpu_state.h"

// ---- GPU ----
#include "psx/gpu.h"

// ---- CD-ROM, SIO, MDEC, SPU, root counters, DMA, code guards, guest scheduler, interpreter ----
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/dma.h"
#include "psx/guest_scheduler.h"
#include "psx/mdec.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"

// ---- reference timing runtime, save states, rewind ----
int savestate_pending();
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);

// ---- native-code pipeline ----
extern void (*g_overlay_flush_pending_cycles)();

// ---- precise geometry ----
void pgxp_invalidate_word(uint32_t phys);

// ---- frame timing ----
void starvation_watchdog_check();
void starvation_ring_pc_sample();

// ---- render passes and mod arenas ----
int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width);

// ---- mod runtime ----
struct ModFunctionEntryContext {
    int32_t entry_depth;
    int32_t replacement_depth;
    void* plugin;
    CPUState* cpu;
    uint32_t flag;
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in);
int psx_mod_function_entry_active();

// ---- netplay and self-check ----
int psx_netplay_active();
void psx_netplay_pump();
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
int psx_selfcheck_enabled();

#include "psx/debug_hooks.h"

// ---- code guards, kernel bless, instruction cache ----

// ---- instruction cache, render-pass flag, cycle scale, idle skip: their own headers ----
#include "psx/cpu_timing.h"
#include "psx/cycle_scale.h"
#include "psx/icache.h"

// ---- fibers ----


// ---- restore hooks of the interpreter and idle skip ----
#include "psx/precise_slicing.h"

// ---- lockstep and data shards ----
