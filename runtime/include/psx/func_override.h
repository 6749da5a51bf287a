// Function overrides: host functions registered in place of guest functions, as the debug server
// lists them.
#pragma once

#include <cstddef>
#include <cstdint>

// Entries registered, in registration order.
int func_override_count();
// Entry `index`: the owning package's name (at most size - 1 characters, always terminated), the
// physical entry address, calls, guard mismatches, guard words checked (0..4) and the extra cycles
// charged (negative: the override charges itself). 1, or 0 past the end; out-pointers may be null.
int func_override_get_ex(int index, char* name, size_t size, uint32_t* address, uint64_t* calls,
                         uint64_t* guard_mismatches, uint32_t* guard_kind, int32_t* extra_cycles);

struct CPUState;
// A package's override of a guest function; non-zero when it handled the call.
typedef int (*FuncOverrideFn)(CPUState* cpu);
// Runs a package override for the table: (CPU, override, the owner's context).
typedef int (*FuncOverrideWrapper)(CPUState* cpu, FuncOverrideFn override_fn, const void* context);
// Adds a package-scoped entry: 0 stored, 1 table full, 2 invalid arguments, 3 address taken.
int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideFn override_fn,
                                     const uint32_t* guard_words, uint32_t guard_count, int32_t cycle_charge,
                                     FuncOverrideWrapper wrapper, const void* context);
// Removes every package-scoped entry.
void func_override_reset_package_armed();
// Installs the override dispatch when the table has entries.
void func_override_install();
// 1 while an overridden guest function runs.
int func_override_active();
