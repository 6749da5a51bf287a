// The mod runtime's hooks on guest functions and on the VBlank, as the core and the GPU see them.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// The hook nesting state an exception handler saves and restores around itself.
struct ModFunctionEntryContext {
    int32_t entry_depth;
    int32_t replacement_depth;
    void* plugin;
    CPUState* cpu;
    uint32_t flag;
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in);
// Nonzero while a function-entry hook, override or replacement runs.
int psx_mod_function_entry_active();
void mod_runtime_on_vblank();
// Nonzero while the mod runtime is inside a host output scope (host writes into guest memory are
// suppressed then).
int psx_mod_host_output_scope();
