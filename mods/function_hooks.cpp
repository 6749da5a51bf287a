// The dispatch goes through the mod runtime's hook record; no function hook exists in this build,
// so the nesting state is always empty.
#include "mods/function_hooks.h"

ModRuntimeHooks g_mod_runtime_hooks = {};

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) *out = ModFunctionEntryContext{};
}
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
int psx_mod_function_entry_active() { return 0; }
void mod_runtime_on_vblank() {}
void mod_runtime_on_dispatch(uint32_t address) {
    if (g_mod_runtime_hooks.on_dispatch) g_mod_runtime_hooks.on_dispatch(address);
}
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
int psx_mod_host_output_scope() { return 0; }
