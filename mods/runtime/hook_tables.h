// The active plan's hook tables, their dispatch and the plugin calls that steer a hooked function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A plugin's override of a guest function, armed by activation while its plugin is in the plan.
struct FunctionOverrideEntry {
    std::string name;
    std::string plugin_id;
    uint32_t address = 0;
    int (*override_fn)(CPUState*) = nullptr;
    uint32_t guard_words[4] = {};
    int guard_count = 0;
    int cycle_charge = 0;
    bool armed = false;
};
std::vector<FunctionOverrideEntry>& function_override_plugins();
// Runs an armed package override with its plan plugin as the current plugin.
int invoke_package_override(CPUState* cpu, int (*override_fn)(CPUState*), const void* plugin);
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
// Registers an override of the guest function at address for the plugin named by name (its id, or
// the id, ':' and a suffix); 0 refused.
int psx_mod_register_function_override(const char* name, uint32_t address, int (*override_fn)(CPUState*),
                                       const uint32_t* guard_words, uint32_t guard_count, int cycle_charge);
}
