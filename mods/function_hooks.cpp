// The dispatch goes through the mod runtime's hook record; an empty record runs nothing and keeps
// the nesting state empty.
#include "mods/function_hooks.h"

// Forwards each call to the matching pointer in g_mod_runtime_hooks, or gives the answer of a run
// without mods when that pointer is null. The counters are tested before the pointers on the
// function-entry, instruction, memory-address and replacement paths. The only other state is the
// remembered loader entry, which lets mod_runtime_on_dispatch drop one duplicate report.
ModRuntimeHooks g_mod_runtime_hooks = {};
int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_guest_functions = 0;
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_function_replacements = 0;

// Without a hook the context is still cleared, so a later restore never reads uninitialised
// fields.
void mod_runtime_function_entry_context_save(ModHookContext* out) {
    if (!out) return;
    if (g_mod_runtime_hooks.context_save)
        g_mod_runtime_hooks.context_save(out);
    else
        *out = ModHookContext{};
}
void mod_runtime_function_entry_context_restore(const ModHookContext* in) {
    if (in && g_mod_runtime_hooks.context_restore) g_mod_runtime_hooks.context_restore(in);
}
int psx_mod_function_entry_active() {
    return g_mod_runtime_hooks.function_entry_active ? g_mod_runtime_hooks.function_entry_active() : 0;
}
void mod_runtime_on_vblank() {
    if (g_mod_runtime_hooks.on_vblank) g_mod_runtime_hooks.on_vblank();
}
namespace {
// The entry the native dispatch saw and whose shard has not reported it yet.
bool s_loader_entry_seen = false;
// The flag alone says whether an entry is held, so address 0 needs no special case.
uint32_t s_loader_entry = 0;
}  // namespace
void mod_runtime_on_dispatch(uint32_t address) {
    // Swallows a single report: a second one for the same address, as in recursion, reaches the
    // hook. Other addresses pass through and leave the held entry waiting.
    if (s_loader_entry_seen && address == s_loader_entry) {
        s_loader_entry_seen = false;
        return;
    }
    if (g_mod_runtime_hooks.on_dispatch) g_mod_runtime_hooks.on_dispatch(address);
}
void mod_runtime_on_loader_dispatch(uint32_t address) {
    // An entry still held for the same address would otherwise swallow this report.
    s_loader_entry_seen = false;
    mod_runtime_on_dispatch(address);
    // Armed only after forwarding, or the call above would drop its own report.
    s_loader_entry = address;
    s_loader_entry_seen = true;
}
// Without this, an entry that no tracer reported would swallow a later, genuine dispatch of that
// address.
void mod_runtime_loader_dispatch_end() { s_loader_entry_seen = false; }
int psx_mod_function_entry_has_hook(uint32_t address) {
    if (!g_psx_mod_function_entry_hooks || !g_mod_runtime_hooks.function_entry_has_hook) return 0;
    return g_mod_runtime_hooks.function_entry_has_hook(address);
}
int psx_mod_function_entry(CPUState* cpu, uint32_t address) {
    if (!g_psx_mod_function_entry_hooks || !cpu || !g_mod_runtime_hooks.function_entry) return 0;
    return g_mod_runtime_hooks.function_entry(cpu, address);
}
void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t word) {
    if (g_psx_mod_instruction_hooks && cpu && g_mod_runtime_hooks.instruction)
        g_mod_runtime_hooks.instruction(cpu, address, word);
}
// Shares the instruction hooks' counter; while that is 0 the address comes back unchanged.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
    if (!g_psx_mod_instruction_hooks || !cpu || !g_mod_runtime_hooks.memory_address) return address;
    return g_mod_runtime_hooks.memory_address(cpu, pc, word, address);
}
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address) {
    if (!g_psx_mod_function_replacements || !cpu || !g_mod_runtime_hooks.try_function_replacement) return 0;
    return g_mod_runtime_hooks.try_function_replacement(cpu, address);
}
int psx_mod_host_output_scope() {
    return g_mod_runtime_hooks.host_output_scope ? g_mod_runtime_hooks.host_output_scope() : 0;
}
