// Test plugins, registered before main as the built-in ones are: two with callbacks, one that only
// carries the function-override marker, and hooks on the guest function at PLUGTEST_HOOK_ADDRESS
// that append their marks to the mod_hooks program's trace block (entry, filter and instruction
// hooks), and an override of it.
// test.disc works the mod disc layer and resident packs as PLUGTEST_DISC says, printing what it saw.
#include <cstdlib>

#include "tests/mods/plugtest/disc_plugin.h"

#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/hook_tables.h"
#include "psx/cpu_state.h"

namespace {

void on_activation() {}
void on_savestate() {}
void on_vblank() {}

constexpr uint32_t kTrace = 0x80100000u;
void mark(CPUState* cpu, uint32_t value) {
    const uint32_t n = cpu->read_word(kTrace);
    cpu->write_word(kTrace + 4 * (n + 1), value);
    cpu->write_word(kTrace, n + 1);
}
void hook_a(CPUState* cpu, uint32_t) { mark(cpu, 0xA); }
int hook_b(CPUState* cpu, uint32_t) {
    mark(cpu, 0xB);
    return 0;
}
int override_f(CPUState*) { return 0; }
void insn_first(CPUState* cpu, uint32_t) { mark(cpu, 0xC); }
void insn_slot(CPUState* cpu, uint32_t) { mark(cpu, 0xD); }
void hook_finish(CPUState* cpu, uint32_t) {
    mark(cpu, 0xF);
    cpu->gpr[2] = 99;
    psx_mod_finish_function(cpu);
}

const bool s_registered = [] {
    KestrivelV4::mod_register_activation_plugin("test.alpha", on_activation);
    KestrivelV4::mod_register_savestate_plugin("test.alpha", on_savestate);
    KestrivelV4::mod_register_vblank_plugin("test.beta", on_vblank);
    KestrivelV4::mod_register_function_override_marker("test.marker");
    if (std::getenv("PLUGTEST_DISC")) {
        KestrivelV4::mod_register_activation_plugin("test.disc", plugtest_disc_activation);
        KestrivelV4::mod_register_vblank_plugin("test.disc", plugtest_disc_vblank);
    }
    if (const char* text = std::getenv("PLUGTEST_HOOK_ADDRESS")) {
        const uint32_t address = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
        KestrivelV4::mod_register_function_entry_plugin("test.hook-a", address, hook_a);
        KestrivelV4::mod_register_function_filter_plugin("test.hook-b", address, hook_b);
        KestrivelV4::mod_register_function_entry_plugin("test.hook-finish", address, hook_finish);
        // Two overrides of one function: the table takes the first and refuses the second.
        psx_mod_register_function_override("test.override", address, override_f, nullptr, 0, 0);
        psx_mod_register_function_override("test.override:twin", address, override_f, nullptr, 0, 0);
        // Instruction hooks on the function's jump and on its delay slot, words as the image has them.
        if (const char* words = std::getenv("PLUGTEST_HOOK_WORDS")) {
            char* rest = nullptr;
            const uint32_t first = static_cast<uint32_t>(std::strtoul(words, &rest, 16));
            const uint32_t slot = static_cast<uint32_t>(std::strtoul(rest + (*rest == ',' ? 1 : 0), nullptr, 16));
            KestrivelV4::mod_register_instruction_plugin("test.hook-insn", address, first, insn_first);
            KestrivelV4::mod_register_instruction_plugin("test.hook-insn", address + 4, slot, insn_slot);
        }
    }
    return true;
}();

}  // namespace
