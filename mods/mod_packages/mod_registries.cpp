/*
 * Keeps three process-wide maps, for plugins, built-in resolvers and media preparers, plus one
 * timing hook, and offers the functions that fill and read them. A plugin registration checks its
 * arguments, gets or creates the entry for its id, then stores a callback or appends a hook; a
 * refusal returns false and leaves the earlier registration in place. Lookups go through find,
 * which does not create an entry, so asking about an unknown id yields null, an empty list or no
 * call. The C functions at the end guard against a null id and forward to the same code, so both
 * routes share one set of rules.
 */
#include "mods/mod_packages/mod_registries.h"

namespace KestrivelV4 {
namespace {

// An entry for a valid id, created on demand; null for an id the registry refuses.
RegisteredPlugin* entry_for(const std::string& id) { return valid_id(id) ? &registered_plugins()[id] : nullptr; }

// Sets one callback slot, chosen by member pointer, so the single-callback registrations share one
// rule: the first non-null function wins and a second one for the same id is refused.
template <typename F>
bool fill(const std::string& id, F RegisteredPlugin::*slot, F fn) {
    // Tested before entry_for, which would otherwise leave an empty entry in the map for a refused
    // call.
    if (!fn) return false;
    RegisteredPlugin* p = entry_for(id);
    if (!p || p->*slot) return false;
    p->*slot = fn;
    return true;
}

// Unlike entry_for, this leaves the map unchanged, so queries are free of side effects. The
// pointer stays valid until the entry is erased or the map cleared; inserting other ids does not
// move it.
const RegisteredPlugin* find(const std::string& id) {
    const auto it = registered_plugins().find(id);
    return it == registered_plugins().end() ? nullptr : &it->second;
}

// Leaves out function_override_marker, which mod_plugin_registered adds itself. A new callback or
// hook list in RegisteredPlugin must be added here too, or a plugin that has only that one will
// count as having no hooks.
bool has_hooks(const RegisteredPlugin& p) {
    return p.savestate || p.activation || p.session_reset || p.vblank || p.pcm || !p.function_entry_hooks.empty() ||
           !p.guest_functions.empty() || !p.instruction_hooks.empty();
}

bool entry_hook(const std::string& id, uint32_t address, void (*entry)(CPUState*, uint32_t),
                int (*filter)(CPUState*, uint32_t)) {
    if (address == 0 || (!entry && !filter)) return false;
    RegisteredPlugin* p = entry_for(id);
    if (!p) return false;
    // The mask drops the top three bits, so segment aliases count as one address: 0x80010000 and
    // 0x00010000 differ only in bit 31 and the second is refused. Entries and filters share this
    // list, so one plugin cannot have both at the same address. Other plugins' hooks are not
    // compared.
    for (const ModFunctionEntryHook& h : p->function_entry_hooks)
        if (((h.address ^ address) & 0x1FFFFFFFu) == 0) return false;
    // The address is stored as given, segment bits included, whereas the guest function and
    // instruction lists store the masked form.
    p->function_entry_hooks.push_back({address, entry, filter});
    return true;
}

// Word-aligned, in a segment up to KSEG1, physically in the 8 MiB RAM window.
bool instruction_address_ok(uint32_t address) { return address <= 0xBFFFFFFFu && (address & 0x1F800003u) == 0; }

bool load_or_store(uint32_t word) {
    const uint32_t op = word >> 26;
    return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

}  // namespace

// The map is a function-local static, built on the first call, so a static initialiser in another
// source file can register before this file's own globals are set up. The other registries here
// rely on the same pattern.
std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> registry;
    return registry;
}

std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> registry;
    return registry;
}

bool mod_register_activation_plugin(const std::string& id, void (*fn)()) {
    return fill(id, &RegisteredPlugin::activation, fn);
}
bool mod_register_session_reset_plugin(const std::string& id, void (*fn)()) {
    return fill(id, &RegisteredPlugin::session_reset, fn);
}
bool mod_register_vblank_plugin(const std::string& id, void (*fn)()) { return fill(id, &RegisteredPlugin::vblank, fn); }
bool mod_register_pcm_plugin(const std::string& id, void (*fn)(int16_t*, uint32_t)) {
    return fill(id, &RegisteredPlugin::pcm, fn);
}
bool mod_register_savestate_plugin(const std::string& id, void (*fn)()) {
    return fill(id, &RegisteredPlugin::savestate, fn);
}

// Passes null for the filter, so each stored hook carries just one of the two functions; the
// filter registration below mirrors this.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    return fn && entry_hook(id, address, fn, nullptr);
}
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, int (*fn)(CPUState*, uint32_t)) {
    return fn && entry_hook(id, address, nullptr, fn);
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    // Both 0x8F000010 and 0xAF000010 reduce to 0x0F000010, which is what gets stored. The separate
    // limit of 0xBFFFFFFF is needed because 0xCF000010 would reduce to the same value and pass the
    // window test.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (!valid_id(id) || !fn || (address & 3) != 0 || address > 0xBFFFFFFFu || phys < 0x0F000000u ||
        phys > 0x0FFFFFFFu)
        return false;
    // Searches every plugin, not only this id, so a guest function address has one owner across
    // the whole registry.
    for (const auto& [other, plugin] : registered_plugins())
        for (const ModFunctionEntryHook& h : plugin.guest_functions)
            if (h.address == phys) return false;
    // The entry is created only after all checks have passed, so a refused call adds nothing to
    // the map.
    registered_plugins()[id].guest_functions.push_back({phys, fn, nullptr});
    return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word,
                                     void (*fn)(CPUState*, uint32_t)) {
    if (!fn || !instruction_address_ok(address)) return false;
    RegisteredPlugin* p = entry_for(id);
    if (!p) return false;
    const uint32_t phys = address & 0x1FFFFFFFu;
    // A hook of either kind that this plugin already has at the address causes a refusal, whatever
    // its instruction word.
    for (const ModInstructionHook& h : p->instruction_hooks)
        if (h.address == phys) return false;
    p->instruction_hooks.push_back({phys, word, fn, nullptr});
    return true;
}

bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word,
                                        uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
    if (!load_or_store(word) || !fn || !instruction_address_ok(address)) return false;
    RegisteredPlugin* p = entry_for(id);
    if (!p) return false;
    const uint32_t phys = address & 0x1FFFFFFFu;
    // Narrower than the instruction check: only a memory address hook with the same address and
    // the same word is a duplicate. The same address with a different word is accepted as a
    // separate hook.
    for (const ModInstructionHook& h : p->instruction_hooks)
        if (h.address == phys && h.word == word && h.memory_address) return false;
    p->instruction_hooks.push_back({phys, word, nullptr, fn});
    return true;
}

// Can be the only thing an id registers. Such an id satisfies mod_plugin_registered but is absent
// from mod_registered_plugin_ids.
bool mod_register_function_override_marker(const std::string& id) {
    RegisteredPlugin* p = entry_for(id);
    if (!p || p->function_override_marker) return false;
    p->function_override_marker = true;
    return true;
}

bool mod_plugin_registered(const std::string& id) {
    const RegisteredPlugin* p = find(id);
    return p && (has_hooks(*p) || p->function_override_marker);
}

std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, plugin] : registered_plugins())
        if (has_hooks(plugin)) ids.push_back(id);
    return ids;
}

// Returns a copy, as do the two list getters below, so a caller may keep it while the registry
// changes but will not see later registrations.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
    const RegisteredPlugin* p = find(id);
    return p ? p->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
    const RegisteredPlugin* p = find(id);
    return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
    const RegisteredPlugin* p = find(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}
// A function that takes an id and returns a function pointer: null both for an unknown id and for
// a plugin without a pcm callback.
void (*mod_pcm_callback(const std::string& id))(int16_t*, uint32_t) {
    const RegisteredPlugin* p = find(id);
    return p ? p->pcm : nullptr;
}

void mod_invoke_activation_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find(id); p && p->activation) p->activation();
}
void mod_invoke_vblank_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find(id); p && p->vblank) p->vblank();
}
void mod_invoke_savestate_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find(id); p && p->savestate) p->savestate();
}
// Callbacks run while the map is being walked, so one must not clear the registry. Registering
// another id from a callback leaves the iteration valid.
void mod_reset_plugin_sessions() {
    for (const auto& [id, plugin] : registered_plugins())
        if (plugin.session_reset) plugin.session_reset();
}

int mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
    // An empty std::function is refused here, so a stored resolver can be called without a test.
    // The count check keeps the first registration and lets the caller learn of the duplicate.
    if (!valid_id(id) || !resolver || builtin_resolvers().count(id)) return 0;
    builtin_resolvers().emplace(id, std::move(resolver));
    return 1;
}

// Only the primary operation must be set. The alternate is stored unchecked and may be empty, so
// it has to be tested before a call, since calling an empty std::function throws.
int mod_register_media_preparer(const std::string& id, ModPrepareOperation preparer, ModPrepareOperation alternate) {
    if (!valid_id(id) || !preparer || media_preparers().count(id)) return 0;
    media_preparers().emplace(id, MediaPreparer{std::move(preparer), std::move(alternate)});
    return 1;
}

// Drops the entries made by static initialisers too, and those do not run again, so later code in
// the same process must register afresh.
void mod_clear_plugins_for_tests() { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

std::map<std::string, MediaPreparer>& media_preparers() {
    static std::map<std::string, MediaPreparer> registry;
    return registry;
}

// Returns a mutable reference so that the hook can be installed by assignment. It starts empty and
// must be tested before use.
ModPrepareTimingHook& mod_prepare_timing_hook() {
    static ModPrepareTimingHook hook;
    return hook;
}

}  // namespace KestrivelV4

extern "C" {
// The null test comes first because the call converts id to std::string, which is undefined for a
// null pointer; && stops before that conversion. The bool result becomes 1 or 0. The other
// functions in this block work the same way.
int psx_mod_register_activation_plugin(const char* id, void (*fn)()) {
    return id && KestrivelV4::mod_register_activation_plugin(id, fn);
}
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)()) {
    return id && KestrivelV4::mod_register_session_reset_plugin(id, fn);
}
int psx_mod_register_vblank_plugin(const char* id, void (*fn)()) {
    return id && KestrivelV4::mod_register_vblank_plugin(id, fn);
}
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(int16_t*, uint32_t)) {
    return id && KestrivelV4::mod_register_pcm_plugin(id, fn);
}
int psx_mod_register_savestate_plugin(const char* id, void (*fn)()) {
    return id && KestrivelV4::mod_register_savestate_plugin(id, fn);
}
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    return id && address && fn && KestrivelV4::mod_register_function_entry_plugin(id, address, fn);
}
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t)) {
    return id && address && fn && KestrivelV4::mod_register_function_filter_plugin(id, address, fn);
}
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    return id && KestrivelV4::mod_register_guest_function_plugin(id, address, fn);
}
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word,
                                        void (*fn)(CPUState*, uint32_t)) {
    return id && KestrivelV4::mod_register_instruction_plugin(id, address, word, fn);
}
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
    return id && KestrivelV4::mod_register_memory_address_plugin(id, address, word, fn);
}
}
