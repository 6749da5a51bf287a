// No mod layer in this build: no hook ever runs, so the nesting state is always empty.
#include "mods/function_hooks.h"

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) *out = ModFunctionEntryContext{};
}
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
int psx_mod_function_entry_active() { return 0; }
void mod_runtime_on_vblank() {}
void mod_runtime_on_dispatch(uint32_t) {}
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
int psx_mod_host_output_scope() { return 0; }
