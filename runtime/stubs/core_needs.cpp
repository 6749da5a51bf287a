// Weak stand-ins for the neighbours of the memory/timing core (see core_needs.h). The devices are
// real libraries; the core and timing tests script their own (tests/runtime/core/core_fakes.h).
#include "runtime/stubs/core_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/stub.h"


// ---- reference runtime, save states and rewind off ----
KESTRIVEL_STUB int savestate_pending() { return 0; }
KESTRIVEL_STUB void savestate_poll(CPUState*, uint32_t) {}
KESTRIVEL_STUB void psx_rewind_poll(CPUState*, uint32_t) {}

// ---- native-code pipeline: nothing runs natively ----
KESTRIVEL_STUB void (*g_overlay_flush_pending_cycles)() = nullptr;

KESTRIVEL_STUB void pgxp_invalidate_word(uint32_t) {}
KESTRIVEL_STUB void starvation_watchdog_check() {}
KESTRIVEL_STUB void starvation_ring_pc_sample() {}

KESTRIVEL_STUB int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }

KESTRIVEL_STUB void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) *out = ModFunctionEntryContext{};
}
KESTRIVEL_STUB void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
KESTRIVEL_STUB int psx_mod_function_entry_active() { return 0; }

// ---- netplay and self-check off ----
KESTRIVEL_STUB int psx_netplay_active() { return 0; }
KESTRIVEL_STUB void psx_netplay_pump() {}
KESTRIVEL_STUB void psx_netplay_poll_snap(CPUState*, uint32_t) {}
KESTRIVEL_STUB void psx_selfcheck_poll(CPUState*, uint32_t) {}
KESTRIVEL_STUB int psx_selfcheck_enabled() { return 0; }

// ---- debug server and diagnostics ----

// ---- kernel bless: nothing tracked ----

// ---- fibers: one main context ----


// ---- lockstep and data shards off ----
