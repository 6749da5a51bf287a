// Hooks of the plan's plugins, copied into flat tables sorted by 29-bit guest address, and the
// dispatchers the interpreter calls while a table is non-empty. Nothing here allocates on dispatch.
#include "mods/runtime/hook_tables.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "mods/function_hooks.h"
#include "mods/mod_counters.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/mod_snapshot.h"
#include "mods/runtime/game_netplay_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/plugin_interface.h"
#include "mods/runtime/runtime_mods.h"
#include "mods/texture_packets.h"
#include "psx/cpu_state.h"
#include "psx/func_override.h"
#include "psx/memory.h"
#include "psx/spu.h"

namespace KestrivelV4 {
namespace {

using Plugin = ModResolution::Plugin;
using Replacement = int (*)(CPUState*, uint32_t, uint32_t, uint32_t);

// Copies the hooks of the plan's plugins into tables and runs them from the interpreter's calls.
// build_hook_tables fills and sorts the tables, and update_function_entry_count publishes their
// sizes, which dispatchers test before they search. Around a plugin callback the owner, the CPU
// and the nesting depths are saved and put back, also when the callback throws. In a netplay
// session plan hooks run just as host output, on a copy of the CPU that cannot write memory, while
// the game netplay hooks still get the real one. Function replacements sit in a separate fixed
// array that a rebuild leaves alone.
struct ActiveFunctionEntryHook {
    uint32_t address = 0;
    void (*entry)(CPUState*, uint32_t) = nullptr;
    int (*filter)(CPUState*, uint32_t) = nullptr;
    const Plugin* plugin = nullptr;
};
// The hook applies while the guest still holds word at address. Either callback may be null, and
// each dispatcher skips entries that lack its own.
struct ActiveInstructionHook {
    uint32_t address = 0;
    uint32_t word = 0;
    void (*instruction)(CPUState*, uint32_t) = nullptr;
    const Plugin* plugin = nullptr;
    uint32_t (*memory_address)(const CPUState*, uint32_t, uint32_t, uint32_t) = nullptr;
};
struct PcmHook {
    void (*callback)(int16_t*, uint32_t) = nullptr;
    const Plugin* plugin = nullptr;
};
// Unordered and searched linearly; psx_mod_set_function_replacement keeps at most one entry per
// address.
struct ReplacementEntry {
    uint32_t address = 0;
    Replacement replacement = nullptr;
};
constexpr int kReplacementCapacity = 64;

// Must be sorted by address before dispatch, since first_at searches them by halves.
std::vector<ActiveFunctionEntryHook> s_entry_hooks, s_guest_functions;
std::vector<ActiveInstructionHook> s_instruction_hooks;
std::vector<PcmHook> s_pcm_hooks;
ReplacementEntry s_replacements[kReplacementCapacity];
int s_replacement_count = 0;
int s_replacement_depth = 0;
int s_function_entry_depth = 0;
// Not part of ModHookContext, so run_host_output_hooks takes it back itself on both ways out.
int s_host_output_depth = 0;
uint64_t s_vblanks = 0;

constexpr uint32_t phys(uint32_t address) { return address & 0x1FFFFFFFu; }

// Gives the first entry at or after the address, so callers still have to compare the address they
// land on.
template <typename T>
auto first_at(std::vector<T>& table, uint32_t address) {
    return std::lower_bound(table.begin(), table.end(), address,
                            [](const T& e, uint32_t a) { return e.address < a; });
}

void save(ModHookContext* out) {
    const RuntimeMods& rt = state();
    *out = {s_function_entry_depth, s_replacement_depth, rt.current_plugin, rt.current_cpu, rt.finish_requested};
}
void restore(const ModHookContext* in) {
    RuntimeMods& rt = state();
    s_function_entry_depth = in->function_entry_depth;
    s_replacement_depth = in->replacement_depth;
    rt.current_plugin = static_cast<const Plugin*>(in->plugin);
    rt.current_cpu = in->cpu;
    rt.finish_requested = in->finish_requested;
}

// Saves the context, sets the owner and the CPU, runs fn and restores, also when fn throws.
template <typename Fn>
void with_plugin(const Plugin* plugin, CPUState* cpu, Fn&& fn) {
    ModHookContext saved;
    save(&saved);
    RuntimeMods& rt = state();
    rt.current_plugin = plugin;
    rt.current_cpu = cpu;
    // A nested callback starts without a finish request; the outer hook's own request returns with
    // restore.
    rt.finish_requested = false;
    try {
        fn();
    } catch (...) {
        restore(&saved);
        throw;
    }
    restore(&saved);
}

bool own_view() { return state().netplay_session; }

// Host-output hooks see memory without side effects and cannot change it.
uint32_t peek_word(uint32_t address) {
    uint32_t value = 0;
    return psx_peek_word(address & ~3u, &value) ? value : 0;
}
// The address picks the part of the word: an address ending in 2 shifts by 16 here, and one ending
// in 3 shifts by 24 in peek_byte.
uint32_t peek_half(uint32_t address) { return (peek_word(address) >> ((address & 2u) * 8)) & 0xFFFFu; }
uint32_t peek_byte(uint32_t address) { return (peek_word(address) >> ((address & 3u) * 8)) & 0xFFu; }
void drop_write(uint32_t, uint32_t) {}

void run_host_output_hooks(CPUState* cpu, uint32_t address) {
    const uint32_t p = phys(address);
    for (auto it = first_at(s_entry_hooks, p); it != s_entry_hooks.end() && it->address == p; ++it) {
        // Filters are not asked here, because a host-output hook cannot change what the guest
        // does.
        if (!it->entry || !it->plugin || !it->plugin->netplay_host_output) continue;
        // Copied anew for each hook, so register changes reach neither the guest nor the next
        // hook.
        CPUState scratch = *cpu;
        scratch.read_word = peek_word;
        scratch.read_half = peek_half;
        scratch.read_byte = peek_byte;
        scratch.write_word = scratch.write_half = scratch.write_byte = drop_write;
        // Makes host_output_scope true while the callback runs, provided the netplay session is
        // still on.
        ++s_host_output_depth;
        try {
            with_plugin(it->plugin, &scratch, [&] { it->entry(&scratch, address); });
        } catch (...) {
            --s_host_output_depth;
            throw;
        }
        --s_host_output_depth;
    }
}

// Returns 1 when a hook handled the call, with pc then set to ra. Outside a session the plan's
// hooks run first, and the game netplay hooks follow if none of them handled it.
int function_entry(CPUState* cpu, uint32_t address) {
    if (!g_psx_mod_function_entry_hooks || !cpu) return 0;
    if (own_view()) {
        run_host_output_hooks(cpu, address);
        return game_netplay_function_entry(cpu, address);
    }
    const uint32_t p = phys(address);
    // Callbacks must not rebuild the tables, because the loop still holds an iterator into them.
    for (auto it = first_at(s_entry_hooks, p); it != s_entry_hooks.end() && it->address == p; ++it) {
        bool handled = false;
        ModHookContext saved;
        save(&saved);
        RuntimeMods& rt = state();
        // Raised after save, so the one restore also takes the depth back.
        ++s_function_entry_depth;
        rt.current_plugin = it->plugin;
        rt.current_cpu = cpu;
        rt.finish_requested = false;
        try {
            if (it->entry) it->entry(cpu, address);
            // An entry callback that called psx_mod_finish_function settles the matter, and its
            // filter is then not asked. This must be read before restore overwrites the flag.
            handled = rt.finish_requested;
            if (!handled && it->filter) handled = it->filter(cpu, address) != 0;
        } catch (...) {
            restore(&saved);
            throw;
        }
        restore(&saved);
        if (handled) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return game_netplay_function_entry(cpu, address);
}

int function_entry_has_hook(uint32_t address) {
    const uint32_t p = phys(address);
    const auto it = first_at(s_entry_hooks, p);
    // Counts a plan hook even in a netplay session, where it runs just if its plugin is marked for
    // host output.
    return (it != s_entry_hooks.end() && it->address == p) || game_netplay_watches(address);
}

// The word the game holds at the hooked address now; an overwritten hook no longer applies.
uint32_t current_word(CPUState* cpu, uint32_t address) {
    // In the host-output scope the word is peeked, so that the check itself has no side effect on
    // a device.
    if (s_host_output_depth > 0 && state().netplay_session) return peek_word(address);
    return cpu->read_word ? cpu->read_word(address) : peek_word(address);
}

void instruction(CPUState* cpu, uint32_t address, uint32_t word) {
    if (!g_psx_mod_instruction_hooks || !cpu || address > 0xBFFFFFFFu || own_view()) return;
    const uint32_t p = phys(address);
    for (auto it = first_at(s_instruction_hooks, p); it != s_instruction_hooks.end() && it->address == p; ++it) {
        // Both the word being executed and the word now in memory must equal the registered one,
        // so code loaded over the address does not trigger the hook.
        if (!it->instruction || it->word != word || current_word(cpu, address) != word) continue;
        const uint32_t pc = cpu->pc;
        // No CPU is recorded for the callback, so psx_mod_finish_function refuses it.
        with_plugin(it->plugin, nullptr, [&] { it->instruction(cpu, address); });
        if (cpu->pc != pc) std::abort();  // an instruction hook must not redirect the guest
        // Register 0 reads as zero on this processor, so a value the hook left there is wiped.
        cpu->gpr[0] = 0;
    }
}

// Lets hooks redirect the address of a load or store. They form a chain in which each gets the
// address the one before chose.
uint32_t memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
    uint32_t result = address;
    if (!g_psx_mod_instruction_hooks || !cpu || pc > 0xBFFFFFFFu || own_view()) return result;
    const uint32_t p = phys(pc);
    for (auto it = first_at(s_instruction_hooks, p); it != s_instruction_hooks.end() && it->address == p; ++it) {
        if (!it->memory_address || it->word != word || current_word(cpu, pc) != word) continue;
        uint32_t chosen = result;
        with_plugin(it->plugin, nullptr, [&] { chosen = it->memory_address(cpu, pc, word, result); });
        // A hook may move the access but not its alignment: 0x80010004 may become 0x80020008,
        // while 0x80020006 is dropped and counted, and the chain goes on with the old address.
        if ((chosen & 3u) == (result & 3u))
            result = chosen;
        else
            psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
    }
    return result;
}

// Returns 1 when the replacement did the function's work and 0 when there is none or it declined.
int try_function_replacement(CPUState* cpu, uint32_t address) {
    if (!cpu) return 0;
    const uint32_t p = phys(address);
    for (int i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].address != p) continue;
        // Taken before the call, because the replacement may overwrite ra.
        const uint32_t ret = cpu->gpr[31];
        // The replacement receives the depth before its own entry, so an outermost one sees 0.
        const int depth = s_replacement_depth++;
        int result = 0;
        try {
            result = s_replacements[i].replacement(cpu, address, static_cast<uint32_t>(depth), p);
        } catch (...) {
            s_replacement_depth = depth;
            throw;
        }
        s_replacement_depth = depth;
        if (!result) return 0;
        cpu->pc = ret;
        return 1;
    }
    return 0;
}

int function_entry_active() {
    return s_function_entry_depth != 0 || func_override_active() || s_replacement_depth != 0;
}

int host_output_scope() { return s_host_output_depth > 0 && state().netplay_session; }

// Hooks run in plan order, and each gets the samples as the previous one left them.
void mix_plugin_pcm(int16_t* samples, int frames) {
    for (const PcmHook& hook : s_pcm_hooks)
        with_plugin(hook.plugin, nullptr, [&] { hook.callback(samples, static_cast<uint32_t>(frames)); });
}

void on_vblank() {
    // Counted before the checks, so mod_vblanks advances even without a valid plan or during a
    // netplay session.
    ++s_vblanks;
    const RuntimeMods& rt = state();
    if (!rt.initialized || !rt.plan.ok || rt.netplay_session) return;
    for (const Plugin& plugin : rt.plan.plugins)
        with_plugin(&plugin, nullptr, [&] { mod_invoke_vblank_plugin(plugin.id); });
}

}  // namespace

void install_hook_dispatch() {
    ModRuntimeHooks& h = g_mod_runtime_hooks;
    h.function_entry = function_entry;
    h.function_entry_has_hook = function_entry_has_hook;
    h.instruction = instruction;
    h.memory_address = memory_address;
    h.try_function_replacement = try_function_replacement;
    h.context_save = save;
    h.context_restore = restore;
    h.function_entry_active = function_entry_active;
    h.host_output_scope = host_output_scope;
    h.on_vblank = on_vblank;
    psx_mod_snapshot_set_activity_query(mod_runtime_snapshot_package_active);
    mod_texture_packets_set_reader(psx_mod_read_word);
}

uint64_t mod_vblanks() { return s_vblanks; }

// Built on first use, so overrides may be registered during static initialisation.
std::vector<FunctionOverrideEntry>& function_override_plugins() {
    static std::vector<FunctionOverrideEntry> entries;
    return entries;
}

int invoke_package_override(CPUState* cpu, int (*override_fn)(CPUState*), const void* plugin) {
    int result = 0;
    // The plugin becomes the owner for the length of the call, so services that look up the
    // current plugin find it.
    with_plugin(static_cast<const Plugin*>(plugin), cpu, [&] { result = override_fn(cpu); });
    return result ? 1 : 0;
}

void clear_function_entry_hooks() {
    // build_hook_tables sets the overlay again if a plugin has a PCM callback. Replacements and
    // registered overrides are not cleared here.
    spu_set_pcm_overlay(nullptr);
    s_pcm_hooks.clear();
    s_entry_hooks.clear();
    s_guest_functions.clear();
    s_instruction_hooks.clear();
    update_function_entry_count();
}

// Must follow every change to these tables or to the game netplay table, because a count of 0
// makes the dispatcher return without looking.
void update_function_entry_count() {
    g_psx_mod_function_entry_hooks = static_cast<int>(s_entry_hooks.size()) + game_netplay_hook_count();
    g_psx_mod_guest_functions = static_cast<int>(s_guest_functions.size());
    g_psx_mod_instruction_hooks = static_cast<int>(s_instruction_hooks.size());
}

// Entries keep pointers into the plan's plugin list, so the tables must be rebuilt when that list
// changes. Clearing comes first, so that an unusable plan leaves no hooks behind.
void build_hook_tables() {
    clear_function_entry_hooks();
    const RuntimeMods& rt = state();
    if (!rt.initialized || !rt.plan.ok) return;
    const auto by_address = [](const auto& a, const auto& b) { return a.address < b.address; };
    for (const Plugin& plugin : rt.plan.plugins) {
        for (const ModFunctionEntryHook& h : mod_function_entry_hooks(plugin.id))
            s_entry_hooks.push_back({phys(h.address), h.entry, h.filter, &plugin});
        for (const ModFunctionEntryHook& h : mod_guest_functions(plugin.id))
            s_guest_functions.push_back({phys(h.address), h.entry, nullptr, &plugin});
        for (const ModInstructionHook& h : mod_instruction_hooks(plugin.id))
            s_instruction_hooks.push_back({phys(h.address), h.word, h.instruction, &plugin, h.memory_address});
        if (auto pcm = mod_pcm_callback(plugin.id)) s_pcm_hooks.push_back({pcm, &plugin});
    }
    // Stable sorting keeps plan order, and registration order within a plugin, among hooks at the
    // same address.
    std::stable_sort(s_entry_hooks.begin(), s_entry_hooks.end(), by_address);
    std::stable_sort(s_guest_functions.begin(), s_guest_functions.end(), by_address);
    std::stable_sort(s_instruction_hooks.begin(), s_instruction_hooks.end(), by_address);
    update_function_entry_count();
    if (!s_pcm_hooks.empty()) spu_set_pcm_overlay(mix_plugin_pcm);
}

}  // namespace KestrivelV4

using namespace KestrivelV4;

extern "C" {

int psx_mod_finish_function(CPUState* cpu) {
    RuntimeMods& rt = state();
    // Accepts just the CPU handed to the running callback; with no callback active current_plugin
    // is null and the request is refused.
    if ((s_host_output_depth > 0 && rt.netplay_session) || !cpu || cpu != rt.current_cpu || !rt.current_plugin)
        return 0;
    rt.finish_requested = true;
    return 1;
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address) {
    if (!g_psx_mod_guest_functions || !cpu || address >= 0xC0000000u || own_view()) return 0;
    const uint32_t p = phys(address);
    // One handler runs per address: among several plugins the first in plan order wins.
    const auto it = first_at(s_guest_functions, p);
    if (it == s_guest_functions.end() || it->address != p) return 0;
    ModHookContext saved;
    save(&saved);
    RuntimeMods& rt = state();
    rt.current_plugin = it->plugin;
    rt.current_cpu = cpu;
    try {
        it->entry(cpu, address);
    } catch (...) {
        restore(&saved);
        throw;
    }
    restore(&saved);
    // The handler stands in for the whole function, so control goes to the ra it left.
    cpu->pc = cpu->gpr[31];
    return 1;
}

// Sets, swaps or, with a null replacement, removes the entry. Mirrors of one address share an
// entry, because the masked address is compared.
int psx_mod_set_function_replacement(uint32_t address, Replacement replacement) {
    if (!phys(address) || (address & 3u)) return 0;
    const uint32_t p = phys(address);
    for (int i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].address != p) continue;
        // Removal moves the last entry into the gap; order carries no meaning here because
        // addresses are unique.
        if (replacement)
            s_replacements[i].replacement = replacement;
        else
            s_replacements[i] = s_replacements[--s_replacement_count];
        g_psx_mod_function_replacements = s_replacement_count;
        return 1;
    }
    // Removing what is not there counts as success.
    if (!replacement) return 1;
    if (s_replacement_count == kReplacementCapacity) return 0;
    s_replacements[s_replacement_count++] = {p, replacement};
    g_psx_mod_function_replacements = s_replacement_count;
    return 1;
}

int psx_mod_register_function_override(const char* name, uint32_t address, int (*override_fn)(CPUState*),
                                       const uint32_t* guard_words, uint32_t guard_count, int cycle_charge) {
    if (!name || !*name || !phys(address) || (address & 3u) || !override_fn || guard_count > 4 ||
        (guard_count && !guard_words) || cycle_charge < -1)
        return 0;
    const std::string full = name;
    // The part before the first colon is the plugin id: "abc:draw" and "abc" both belong to "abc",
    // while ":draw" and "abc:" are refused.
    const size_t colon = full.find(':');
    const std::string plugin_id = full.substr(0, colon);
    if (plugin_id.empty() || (colon != std::string::npos && colon + 1 == full.size())) return 0;
    auto& entries = function_override_plugins();
    // One name may cover several addresses, but not the same one twice. The address is compared as
    // given, without the mask.
    for (const FunctionOverrideEntry& e : entries)
        if (e.name == full && e.address == address) return 0;
    FunctionOverrideEntry entry;
    entry.name = full;
    entry.plugin_id = plugin_id;
    entry.address = address;
    entry.override_fn = override_fn;
    for (uint32_t i = 0; i < guard_count; ++i) entry.guard_words[i] = guard_words[i];
    entry.guard_count = static_cast<int>(guard_count);
    entry.cycle_charge = cycle_charge;
    entries.push_back(entry);
    mod_register_function_override_marker(plugin_id);
    return 1;
}

// Leaves the depth alone, so a replacement that is still running winds it back itself.
void psx_mod_clear_function_replacements() {
    s_replacement_count = 0;
    g_psx_mod_function_replacements = 0;
}
int psx_mod_function_replacement_depth() { return s_replacement_depth; }
void psx_mod_function_replacement_restore_depth(int depth) { s_replacement_depth = depth; }

}  // extern "C"
