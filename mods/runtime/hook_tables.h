// The active plan's hook tables, their dispatch and the plugin calls that steer a hooked function.
#pragma once

#include <cstdint>

struct CPUState;

namespace KestrivelV4 {
// Fills the machine's hook record with this runtime's dispatchers.
void install_hook_dispatch();
// Empties every table and removes the PCM overlay.
void clear_function_entry_hooks();
void update_function_entry_count();
// Rebuilds the tables from the committed plan's plugins, in plan order.
void build_hook_tables();
uint64_t mod_vblanks();
}  // namespace KestrivelV4

extern "C" {
// Inside a function-entry hook: the function returns at once; 1 when accepted.
int psx_mod_finish_function(CPUState* cpu);
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address);
// Replaces (or, with null, removes) the guest function at address; 0 refused.
int psx_mod_set_function_replacement(uint32_t address, int (*replacement)(CPUState*, uint32_t, uint32_t, uint32_t));
void psx_mod_clear_function_replacements();
int psx_mod_function_replacement_depth();
void psx_mod_function_replacement_restore_depth(int depth);
}
