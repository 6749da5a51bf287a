// The plan's hook tables as the interpreter reaches them: order across and within plugins, what a
// hook's result does to the guest, chained memory-address hooks and the replacement table.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mods/function_hooks.h"
#include "mods/mod_counters.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "psx/cpu_state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Both addresses lie in KSEG0. The tests also reach kFn through its other forms, 0xA0012340 (kFn |
// 0xA0000000) and 0x00012340 (kFn & 0x1FFFFFFF), so the hook tables must match an address whatever
// its segment bits.
constexpr uint32_t kFn = 0x80012340u;
constexpr uint32_t kLoad = 0x80012400u;
constexpr uint32_t kWord = 0x8C820000u;  // lw v0, 0(a0)
// What read_word returns for any guest address. It starts as kWord so that the hooked instruction
// looks intact; a test sets it to 0 to imitate code that the game has overwritten, and SetUp puts
// it back.
uint32_t s_guest_word = kWord;
uint32_t read_word(uint32_t) { return s_guest_word; }

// Hooks are plain function pointers with no user data, so they report through file-level
// variables. The trace records call order, which the return values alone could not show.
std::vector<std::string> s_trace;
void a_entry(CPUState*, uint32_t) { s_trace.push_back("a1"); }
void b_entry(CPUState*, uint32_t) { s_trace.push_back("b1"); }
// Returning 0 from a filter means the guest function still has to run: the entry call then gives 0
// as well and leaves pc alone.
int b_filter(CPUState*, uint32_t) {
    s_trace.push_back("b2");
    return 0;
}
// Sets v0 (gpr[2]) before ending the call, so the guest caller sees 99 as the function's result.
// Finishing also moves pc to the return address in ra and keeps later hooks of the same function
// from running.
void finisher(CPUState* cpu, uint32_t) {
    s_trace.push_back("finish");
    cpu->gpr[2] = 99;
    psx_mod_finish_function(cpu);
}
void thrower(CPUState*, uint32_t) { throw std::runtime_error("hook"); }
int s_instruction_calls = 0;
void count_instruction(CPUState*, uint32_t) { ++s_instruction_calls; }
// plus2 gives an address that a word load cannot use, plus4 one that it can. Chained in that order
// they show that a bad result is dropped and the next hook starts from the last good address.
uint32_t plus2(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a + 2; }
uint32_t plus4(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a + 4; }
// Starts at -1, a value the test does not expect back, so that a 0 proves the vblank callback
// really ran and was refused.
int s_finish_from_vblank = -1;
void vblank_finish() { s_finish_from_vblank = psx_mod_finish_function(nullptr); }
int refuse(CPUState*, uint32_t, uint32_t, uint32_t) { return 0; }
// Returning 1 claims the call: v0 stays 7 and the guest continues at ra. The refuse handler above
// returns 0, which leaves the call to the guest's own code.
int take_over(CPUState* cpu, uint32_t, uint32_t, uint32_t) {
    cpu->gpr[2] = 7;
    return 1;
}

// Looks a counter up by name in a snapshot. A name that is not found counts as 0, so a counter can
// be read before its first increment.
uint64_t counter(const char* name) {
    char names[128][96];
    uint64_t counts[128], frames[128], overflow = 0;
    const int n = psx_mod_counters_snapshot(names, counts, frames, 128, &overflow);
    // The second bound keeps the loop inside the arrays should the snapshot report more counters
    // than the 128 it was given room for.
    for (int i = 0; i < n && i < 128; ++i)
        if (std::string(names[i]) == name) return counts[i];
    return 0;
}

// Hook tables and plugin registrations belong to the process, not to the fixture. A test registers
// its plugins first, then calls activate, and TearDown takes both away again.
struct Hooks : ::testing::Test {
    testsupport::TempDir dir;
    CPUState cpu{};
    void SetUp() override {
        install_hook_dispatch();
        s_instruction_calls = 0;
        s_trace.clear();
        s_guest_word = kWord;
        cpu.read_word = read_word;
        // Gives ra a recognisable value: a finished or replaced call must leave pc at 0x80010100,
        // while an untouched one leaves it at kFn.
        cpu.gpr[31] = 0x80010100u;
        cpu.pc = kFn;
    }
    void TearDown() override {
        // Registrations go first, then a fresh initialize replaces the plan the test had
        // committed. This must happen while the temporary folder still exists. The result is not
        // checked.
        mod_clear_plugins_for_tests();
        std::string error;
        mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error);
    }
    // One package whose plugins run in the given order.
    void activate(const std::vector<std::string>& plan_order) {
        // The temporary stream closes at the end of this statement, so the image is complete on
        // disk before the runtime opens it.
        std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
        fs::create_directories(dir / "mods/installed/p/1.0.0");
        std::string manifest = "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\n"
                               "game_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n";
        // The position in the list becomes the plugin's order key: {"t.b", "t.a", "t.c"} gives
        // them orders 0, 1 and 2, whatever order they were registered in.
        for (size_t i = 0; i < plan_order.size(); ++i)
            manifest += "[[plugin]]\nfeature = \"f\"\nid = \"" + plan_order[i] + "\"\norder = " + std::to_string(i) + "\n";
        testsupport::write_text(dir / "mods/installed/p/1.0.0/manifest.toml", manifest);
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
        ASSERT_TRUE(mod_runtime_commit(dir / "disc.iso", &error, true)) << error;
        EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);  // until the session's activation
        // Hooks enter the tables here and not at commit, so a test that skipped this call would
        // find nothing to run.
        mod_runtime_activate_plugins();
    }
};

TEST_F(Hooks, PlanOrderAcrossPluginsAndFinishEndsTheCall) {
    mod_register_function_entry_plugin("t.a", kFn, a_entry);
    mod_register_function_entry_plugin("t.b", kFn, b_entry);
    mod_register_function_filter_plugin("t.c", kFn | 0xA0000000u, b_filter);
    // Registered as a, b, c but planned as b, a, c; the trace below follows the plan. The filter
    // shares one order with the entry hooks and counts towards the three.
    activate({"t.b", "t.a", "t.c"});
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3);
    EXPECT_EQ(psx_mod_function_entry_has_hook(kFn & 0x1FFFFFFFu), 1);
    EXPECT_EQ(psx_mod_function_entry_has_hook(kFn + 4), 0);
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0);
    EXPECT_EQ(s_trace, (std::vector<std::string>{"b1", "a1", "b2"}));
    EXPECT_EQ(cpu.pc, kFn);

    // Frees the names so that t.b can be registered again with another function. The second
    // activate then rewrites the manifest with two plugins in place of three.
    mod_clear_plugins_for_tests();
    mod_register_function_entry_plugin("t.b", kFn, finisher);
    mod_register_function_entry_plugin("t.a", kFn, a_entry);
    activate({"t.b", "t.a"});
    s_trace.clear();
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 1);
    // a_entry comes later in the plan and is missing here, because the finished call stops the
    // walk over the hooks.
    EXPECT_EQ(s_trace, std::vector<std::string>{"finish"});
    EXPECT_EQ(cpu.gpr[2], 99u);
    EXPECT_EQ(cpu.pc, 0x80010100u);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

// The exception passes through the dispatcher to the caller, so depth, plugin and cpu must be
// restored while the stack unwinds, not just on a normal return.
TEST_F(Hooks, AThrowingHookLeavesTheContextAsItWas) {
    mod_register_function_entry_plugin("t.a", kFn, thrower);
    mod_register_vblank_plugin("t.a", vblank_finish);
    activate({"t.a"});
    ModHookContext before;
    mod_runtime_function_entry_context_save(&before);
    EXPECT_THROW(psx_mod_function_entry(&cpu, kFn), std::runtime_error);
    ModHookContext after;
    mod_runtime_function_entry_context_save(&after);
    EXPECT_EQ(after.function_entry_depth, before.function_entry_depth);
    EXPECT_EQ(after.plugin, before.plugin);
    EXPECT_EQ(after.cpu, before.cpu);
    // The vblank hook tries to finish a function while none is running. The 0 shows that the throw
    // left no call open for it to end.
    mod_runtime_on_vblank();
    EXPECT_EQ(s_finish_from_vblank, 0);
}

TEST_F(Hooks, InstructionAndMemoryAddressHooksFollowTheGuestCode) {
    mod_register_instruction_plugin("t.a", kLoad, kWord, count_instruction);
    mod_register_memory_address_plugin("t.a", kLoad, kWord, plus2);
    mod_register_memory_address_plugin("t.c", kLoad, kWord, plus4);
    activate({"t.a", "t.c"});
    // One instruction hook and two memory-address hooks are counted together.
    EXPECT_EQ(g_psx_mod_instruction_hooks, 3);
    psx_mod_instruction(&cpu, kLoad, kWord);
    EXPECT_EQ(s_instruction_calls, 1);
    // Counters keep their values between tests in one process, so the check compares with the
    // value from before.
    const uint64_t bad = counter("mod.memory_address.bad_alignment");
    // Traced: plus2 turns 0x80100000 into 0x80100002, which is not a multiple of 4, so it is
    // dropped and counted. plus4 then starts from 0x80100000 again and gives 0x80100004. Had the
    // bad result been kept, the chain would end at 0x80100006.
    EXPECT_EQ(psx_mod_memory_address(&cpu, kLoad, kWord, 0x80100000u), 0x80100004u);
    EXPECT_EQ(counter("mod.memory_address.bad_alignment"), bad + 1);
    // The game overwrote the hooked instruction: nothing runs.
    s_guest_word = 0;
    // The word passed in is still kWord; just the guest memory behind read_word differs. The
    // dispatcher therefore has to read the instruction again rather than rely on its argument.
    psx_mod_instruction(&cpu, kLoad, kWord);
    EXPECT_EQ(s_instruction_calls, 1);
    EXPECT_EQ(psx_mod_memory_address(&cpu, kLoad, kWord, 0x80100000u), 0x80100000u);
}

TEST_F(Hooks, ReplacementTableHoldsSixtyFour) {
    psx_mod_clear_function_replacements();
    // Fills the table with 64 separate functions, 0x80020000 to 0x800200FC, so the next new
    // address is refused.
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u + 4 * i, refuse), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, refuse), 0);
    // A null function removes the entry. That frees one slot, and the address refused a moment ago
    // now fits.
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020000u, nullptr), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, take_over), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030002u, take_over), 0);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80020004u), 0);
    EXPECT_EQ(cpu.pc, kFn);
    // The KSEG1 form of 0x80030000 finds the same entry, so replacements ignore the segment bits
    // as the entry hooks do.
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0xA0030000u), 1);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(cpu.pc, 0x80010100u);
    EXPECT_EQ(psx_mod_function_replacement_depth(), 0);
    psx_mod_clear_function_replacements();
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80030000u), 0);
}

// The test registers this function's address and does not run it.
int override_fn(CPUState*) { return 1; }

TEST(FunctionOverrides, RegistrationRules) {
    const uint32_t guards[4] = {1, 2, 3, 4};
    // Registrations last for the process: each run of the test uses addresses of its own.
    static uint32_t s_run = 0;
    const uint32_t base = 0x80012000u + 0x100u * s_run++;
    // The rows run in order and depend on it: the third is refused because the first already took
    // the same name and address, while the second passes since its suffix makes it another name.
    // The later rows have an empty name or an empty half around the colon, an address out of range
    // or not a multiple of 4, five guards where four is the most, and a charge below -1.
    const struct {
        const char* name;
        uint32_t address;
        uint32_t guard_count;
        int charge;
        int ok;
    } cases[] = {
        {"t.ov", base, 4, -1, 1}, {"t.ov:x", base, 0, 0, 1}, {"t.ov", base, 0, 0, 0},
        {"", base, 0, 0, 0},      {"t.ov:", base + 4, 0, 0, 0},  {":x", base + 4, 0, 0, 0},
        {"t.ov", 0xA0000000u, 0, 0, 0},  {"t.ov", base + 2, 0, 0, 0},   {"t.ov", base + 4, 5, 0, 0},
        {"t.ov", base + 4, 0, -2, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_mod_register_function_override(c.name, c.address, override_fn, guards, c.guard_count, c.charge),
                  c.ok)
            << c.name << " " << std::hex << c.address;
    // A guard count of 1 with no guard array is refused, although the name is new.
    EXPECT_EQ(psx_mod_register_function_override("t.ov2", base, override_fn, nullptr, 1, 0), 0);
    // Registering an override also makes its name known as a plugin.
    EXPECT_TRUE(mod_plugin_registered("t.ov"));
    mod_clear_plugins_for_tests();
}

}  // namespace
}  // namespace KestrivelV4
