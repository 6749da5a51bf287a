// The plan's main-RAM writes: applied at the first dispatch of the dispatch address, only when
// every byte they replace is the stock one, and again after a save state was loaded. A refusal
// holds for the session: the refused bytes may be the game's own code by the time a state loads.
#include <map>

#include "mods/function_hooks.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/log.h"
#include "psx/code_guard.h"
#include "psx/memory.h"

namespace KestrivelV4 {
namespace {

bool main_ram(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

void apply_main_write(const ModResolution::Write& w) {
    const uint32_t address = uint32_t(w.address);
    if (!w.fields.empty()) {
        for (const ModResolution::Write::Field& f : w.fields) {
            for (size_t i = 0; i < f.bytes.size(); ++i) psx_host_write_byte(address + uint32_t(f.offset + i), f.bytes[i]);
            dirty_ram_mark_executable_range((address + uint32_t(f.offset)) & 0x1FFFFFFFu, uint32_t(f.bytes.size()));
        }
        return;
    }
    for (size_t i = 0; i < w.replace.size(); ++i) psx_host_write_byte(address + uint32_t(i), w.replace[i]);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, uint32_t(w.replace.size()));
}

void on_dispatch(uint32_t address) {
    RuntimeMods& rt = state();
    if (!rt.initialized || rt.plan_applied || (address & 0x1FFFFFFFu) != rt.dispatch_address) return;
    // Whatever happens below, the plan was handled: the layers below stop calling.
    rt.plan_applied = true;
    g_mod_runtime_hooks.on_dispatch = nullptr;
    if (rt.plan.writes.empty()) return;
    // Every expected byte is read before anything is written: a plan made for another revision of
    // the game changes nothing.
    for (const ModResolution::Write& w : rt.plan.writes) {
        if (!main_ram(w)) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t at = uint32_t(w.address) + uint32_t(i);
            if (psx_read_byte(at) != w.expected[i]) {
                platform::log_raw("kestrivel: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting "
                                  "unmodified)\n",
                                  rt.plan.fingerprint.c_str(), at);
                rt.plan_refused = true;
                rt.refused_package = w.package_id;
                return;
            }
        }
    }
    bool ram = false;
    for (const ModResolution::Write& w : rt.plan.writes)
        if (main_ram(w)) {
            apply_main_write(w);
            ram = true;
        }
    // A disc change refused before the game started (its line said so) is not reported as applied.
    if (!rt.disc_patching_suspended)
        platform::log_raw_stdout("kestrivel: applied mod plan %s\n", rt.plan.fingerprint.c_str());
    else if (ram)
        platform::log_raw_stdout("kestrivel: applied mod plan %s to RAM; its disc changes stay off\n",
                                 rt.plan.fingerprint.c_str());
}

void notify_savestate_plugins(RuntimeMods& rt) {
    for (const ModResolution::Plugin& plugin : rt.plan.plugins) {
        rt.current_plugin = &plugin;
        mod_invoke_savestate_plugin(plugin.id);
        rt.current_plugin = nullptr;
    }
}

}  // namespace

void arm_main_ram_writes() {
    RuntimeMods& rt = state();
    g_mod_runtime_hooks.on_dispatch = rt.initialized && !rt.plan_applied && !rt.plan_refused ? on_dispatch : nullptr;
}

void mod_runtime_on_savestate_loaded() {
    RuntimeMods& rt = state();
    if (!rt.initialized || !rt.plan.ok || rt.netplay_session) return;
    if (rt.plan_refused) {
        notify_savestate_plugins(rt);
        return;
    }
    if (!rt.plan_applied) {
        // A state saved after the writes were applied holds the patched bytes: they pass too.
        std::map<uint32_t, uint8_t> patched;
        for (const ModResolution::Write& w : rt.plan.writes) {
            if (!main_ram(w)) continue;
            const uint32_t address = uint32_t(w.address);
            if (!w.fields.empty()) {
                for (const auto& f : w.fields)
                    for (size_t i = 0; i < f.bytes.size(); ++i)
                        patched.emplace(address + uint32_t(f.offset + i), f.bytes[i]);
            } else {
                for (size_t i = 0; i < w.replace.size(); ++i) patched.emplace(address + uint32_t(i), w.replace[i]);
            }
        }
        for (const ModResolution::Write& w : rt.plan.writes) {
            if (!main_ram(w)) continue;
            for (size_t i = 0; i < w.expected.size(); ++i) {
                const uint32_t at = uint32_t(w.address) + uint32_t(i);
                const uint32_t byte = psx_read_byte(at);
                const auto p = patched.find(at);
                if (byte != w.expected[i] && (p == patched.end() || byte != p->second)) {
                    platform::log_raw(
                        "kestrivel: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                        "failed)\n",
                        rt.plan.fingerprint.c_str(), at);
                    rt.plan_refused = true;
                    rt.refused_package = w.package_id;
                    g_mod_runtime_hooks.on_dispatch = nullptr;
                    return;
                }
            }
        }
    }
    bool wrote = false;
    for (const ModResolution::Write& w : rt.plan.writes)
        if (main_ram(w)) {
            apply_main_write(w);
            wrote = true;
        }
    rt.plan_applied = true;
    g_mod_runtime_hooks.on_dispatch = nullptr;
    notify_savestate_plugins(rt);
    if (wrote)
        platform::log_raw_stdout("kestrivel: reapplied mod plan %s after savestate restore\n",
                                 rt.plan.fingerprint.c_str());
}

bool mod_runtime_plan_refused(std::string* mod_name) {
    const RuntimeMods& rt = state();
    if (!rt.initialized || !rt.plan_refused) return false;
    if (mod_name) {
        const ModPackage* package = rt.manager.selected_package(rt.refused_package);
        *mod_name = package && !package->name.empty() ? package->name : rt.refused_package;
    }
    return true;
}

}  // namespace KestrivelV4
