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
// A guest function entry, from the interpreter's dispatch, the native dispatch and the tracer.
void mod_runtime_on_dispatch(uint32_t address);

// The mod runtime's entry points, filled by the runtime above this layer; null: nothing runs.
struct ModRuntimeHooks {
    // Set while a committed plan waits for its dispatch address, cleared once it was handled, so a
    // dispatch costs one test.
    void (*on_dispatch)(uint32_t address);
};
extern ModRuntimeHooks g_mod_runtime_hooks;
// Nonzero when a function-entry hook watches the address: such code never runs natively.
int psx_mod_function_entry_has_hook(uint32_t address);
// The entry hooks of a guest function; 1 when a hook handled the call.
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
// The instruction hooks at an address, before the instruction runs.
void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t word);
// The effective address a load or store uses after the memory-address hooks.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
// Runs a registered replacement of the function; its result, or 0 when none ran.
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
// Nonzero while the mod runtime is inside a host output scope (host writes into guest memory are
// suppressed then).
int psx_mod_host_output_scope();
