// The process-wide registries the resolver and the media preparation read: built-in resolvers,
// compiled-in plugins and media preparers. Registration completes before any resolution runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages/mod_packages.h"

struct CPUState;

namespace KestrivelV4 {

// What a built-in resolver may read of the resolution that calls it.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>* packages = nullptr;
    const std::map<std::string, ModSelection>* selections = nullptr;
};

using ModBuiltinResolver = std::function<bool(
    const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
    std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors)>;

std::map<std::string, ModBuiltinResolver>& builtin_resolvers();

// A plugin's hook on a guest function (entry or filter) or a native guest function.
struct ModFunctionEntryHook {
    uint32_t address = 0;
    void (*entry)(CPUState* cpu, uint32_t address) = nullptr;
    int (*filter)(CPUState* cpu, uint32_t address) = nullptr;
};

// A plugin's hook on one instruction, or on the effective address of one load or store.
struct ModInstructionHook {
    uint32_t address = 0;  // AND 0x1FFFFFFF
    uint32_t word = 0;
    void (*instruction)(CPUState* cpu, uint32_t address) = nullptr;
    uint32_t (*memory_address)(const CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) = nullptr;
};

// What a compiled-in plugin registered under its id. Each callback can be set once.
struct RegisteredPlugin {
    void (*savestate)() = nullptr;
    void (*activation)() = nullptr;
    void (*session_reset)() = nullptr;
    void (*vblank)() = nullptr;
    void (*pcm)(int16_t* stereo, uint32_t frames) = nullptr;
    std::vector<ModFunctionEntryHook> function_entry_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
    bool function_override_marker = false;
};

// The registry, by id. Registration runs from static initialisers (or later through the same
// functions); nothing writes it while a game runs, so it has no lock.
std::map<std::string, RegisteredPlugin>& registered_plugins();
bool mod_register_activation_plugin(const std::string& id, void (*fn)());
bool mod_register_session_reset_plugin(const std::string& id, void (*fn)());
bool mod_register_vblank_plugin(const std::string& id, void (*fn)());
bool mod_register_pcm_plugin(const std::string& id, void (*fn)(int16_t*, uint32_t));
bool mod_register_savestate_plugin(const std::string& id, void (*fn)());
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t));
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, int (*fn)(CPUState*, uint32_t));
// Native functions at guest addresses of the window 0x0F000000..0x0FFFFFFF (physical).
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t));
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word,
                                     void (*fn)(CPUState*, uint32_t));
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word,
                                        uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t));
bool mod_register_function_override_marker(const std::string& id);

// Any callback, hook or the override marker.
bool mod_plugin_registered(const std::string& id);
// Ids with any callback or hook, in id order (the override marker alone does not count).
std::vector<std::string> mod_registered_plugin_ids();
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
void (*mod_pcm_callback(const std::string& id))(int16_t*, uint32_t);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
// Every session_reset callback, in id order.
void mod_reset_plugin_sessions();
int mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

// One call of a media preparer; it lives only while the preparer runs.
struct ModPrepareContext {
    const ModPackage* package = nullptr;
    std::string feature_id;
    std::filesystem::path disc_image;
    std::filesystem::path cache_dir;
    std::filesystem::path root_parent;
    std::map<std::string, std::filesystem::path> inputs;
    std::function<bool(float, const std::string&)> progress;
};

using ModPrepareOperation = std::function<bool(
    const ModPrepareContext& context, std::map<std::string, std::filesystem::path>& outputs, std::string& error)>;

struct MediaPreparer {
    ModPrepareOperation primary;
    ModPrepareOperation alternate;
};

std::map<std::string, MediaPreparer>& media_preparers();
int mod_register_media_preparer(const std::string& id, ModPrepareOperation preparer, ModPrepareOperation alternate);

// Opens a "media_provider" launch-timing record for one preparer call and returns what closes it
// with the outcome. Set by the layer that keeps the timings; unset, nothing is timed.
using ModPrepareTimingHook =
    std::function<std::function<void(bool ok)>(const std::string& package_id, const std::string& feature_id)>;
ModPrepareTimingHook& mod_prepare_timing_hook();

}  // namespace KestrivelV4

// The flat registration functions for plugins written against a C face: 1 registered, 0 refused.
extern "C" {
int psx_mod_register_activation_plugin(const char* id, void (*fn)());
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)());
int psx_mod_register_vblank_plugin(const char* id, void (*fn)());
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(int16_t*, uint32_t));
int psx_mod_register_savestate_plugin(const char* id, void (*fn)());
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t));
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word,
                                        void (*fn)(CPUState*, uint32_t));
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t));
}
