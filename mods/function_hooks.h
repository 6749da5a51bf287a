// The mod runtime's hooks on guest functions, instructions and the VBlank, as the core and the GPU
// see them. The runtime above this layer fills the record; the counters let callers skip the calls.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// The nesting state of the mod runtime, saved and restored around everything that runs plugin code
// or re-enters or unwinds guest code. Guest escapes are longjmps, so callers save and restore
// explicitly.
struct ModHookContext {
    int32_t function_entry_depth;
    int32_t replacement_depth;
    const void* plugin;
    CPUState* cpu;
    bool finish_requested;
};
void mod_runtime_function_entry_context_save(ModHookContext* out);
void mod_runtime_function_entry_context_restore(const ModHookContext* in);
// Nonzero while a function-entry hook, override or replacement runs.
int psx_mod_function_entry_active();
void mod_runtime_on_vblank();
// A guest function entry, from the function-entry tracer (native code reports each entry it makes).
void mod_runtime_on_dispatch(uint32_t address);
// The native dispatch's entry, which may run interpreted and so pass no tracer: it is seen here, and
// the tracer's report of the same entry, made by the shard the dispatch then runs, is not seen again.
// The end call forgets the entry once the dispatch returns.
void mod_runtime_on_loader_dispatch(uint32_t address);
void mod_runtime_loader_dispatch_end();

// Table sizes of the active plan; while one is 0 its dispatch is never called.
extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_guest_functions;
extern int g_psx_mod_instruction_hooks;
extern int g_psx_mod_function_replacements;

// The mod runtime's entry points, filled by the runtime above this layer; null: nothing runs.
struct ModRuntimeHooks {
    // Set while a committed plan waits for its dispatch address, cleared once it was handled, so a
    // dispatch costs one test.
    void (*on_dispatch)(uint32_t address);
    int (*function_entry)(CPUState* cpu, uint32_t address);
    int (*function_entry_has_hook)(uint32_t address);
    void (*instruction)(CPUState* cpu, uint32_t address, uint32_t word);
    uint32_t (*memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
    int (*try_function_replacement)(CPUState* cpu, uint32_t address);
    void (*context_save)(ModHookContext* out);
    void (*context_restore)(const ModHookContext* in);
    int (*function_entry_active)();
    int (*host_output_scope)();
    void (*on_vblank)();
};
extern ModRuntimeHooks g_mod_runtime_hooks;
// Nonzero when a function-entry hook watches the address: such code never runs natively.
int psx_mod_function_entry_has_hook(uint32_t address);
// The entry hooks of a guest function; 1 when a hook handled the call (pc is then the return address).
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
// The instruction hooks at an address, before the instruction runs.
void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t word);
// The effective address a load or store uses after the memory-address hooks.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
// Runs a registered replacement of the function; 1 when it handled the call, else 0.
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
// Nonzero while the mod runtime is inside a host output scope (host writes into guest memory are
// suppressed then).
int psx_mod_host_output_scope();
