// Function overrides: host functions registered in place of guest functions.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;
// An override of a guest function; non-zero when it handled the call.
typedef int (*FuncOverrideFn)(CPUState* cpu);
// Runs an override inside its owner's scope: (CPU, override, the owner's context).
typedef int (*FuncOverrideWrapper)(CPUState* cpu, FuncOverrideFn override_fn, const void* context);
// The hook at a guest function's entry: (CPU, physical entry address) -> 1 handled, 0 run the guest
// function. Null while no override is installed.
typedef int (*FuncOverrideHook)(CPUState* cpu, uint32_t phys);
extern FuncOverrideHook g_psx_func_override_hook;

// Registration results: 0 stored, 1 table full (128), 2 invalid arguments, 3 address taken.
// extra_cycles: charged after a handled call when positive (-1 or 0: nothing).
int func_override_add(const char* name, uint32_t address, FuncOverrideFn override_fn, int32_t extra_cycles);
// guard_kind 1..4 instruction words that must be at the entry.
int func_override_add_guarded(const char* name, uint32_t address, FuncOverrideFn override_fn,
                              const uint32_t* guard_words, uint32_t guard_kind, int32_t extra_cycles);
// A package's entry, removed with func_override_reset_package_armed; guard_kind 0..4.
int func_override_add_package(const char* name, uint32_t address, FuncOverrideFn override_fn,
                              const uint32_t* guard_words, uint32_t guard_kind, int32_t extra_cycles);
int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideFn override_fn,
                                     const uint32_t* guard_words, uint32_t guard_kind, int32_t extra_cycles,
                                     FuncOverrideWrapper wrapper, const void* context);
// Points the hook at the table when it has entries, else clears it.
void func_override_install();
// Removes every package entry; the number removed.
int func_override_reset_package_armed();
// Removes every entry and clears the hook: the table as the process starts.
void func_override_reset();
// 1 while an overridden guest function runs.
int func_override_active();
// From inside an override: runs the original guest function once.
void func_override_call_original(CPUState* cpu);
// From inside an override: calls another guest function.
void func_override_guest_call(CPUState* cpu, uint32_t target, uint32_t return_address);
// Entries registered, in registration order.
int func_override_count();
// Entry `index`: the owning package's name (at most size - 1 characters, always terminated), the
// physical entry address and calls. 1, or 0 past the end; out-pointers may be null.
int func_override_get(int index, char* name, size_t size, uint32_t* address, uint64_t* calls);
// As func_override_get, with the guard mismatches, guard words checked (0..4) and extra cycles.
int func_override_get_ex(int index, char* name, size_t size, uint32_t* address, uint64_t* calls,
                         uint64_t* guard_mismatches, uint32_t* guard_kind, int32_t* extra_cycles);
// The hook itself (what g_psx_func_override_hook points to when installed).
int func_override_hook(CPUState* cpu, uint32_t phys);
