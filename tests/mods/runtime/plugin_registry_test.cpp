// The plugin registry's rules and the launch timing ring it is audited beside.
#include <gtest/gtest.h>

#include <string>

#include "debug/launch_timing.h"
#include "mods/mod_packages/mod_registries.h"

namespace KestrivelV4 {
namespace {

// Registers handlers of several kinds under test ids and checks which registrations are accepted,
// what the registry then lists and which handler an activation runs. The registry is global, so
// the fixture empties it on both sides of a case. The ring test stands apart: it fills its own
// local timing ring past capacity and reads it back.
int s_activations = 0;
void first() { ++s_activations; }
// Adding 100 where first() adds 1 lets the total tell which handler ran and how often.
void second() { s_activations += 100; }
void guest_fn(CPUState*, uint32_t) {}
void instruction(CPUState*, uint32_t) {}
uint32_t address_hook(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a; }

// The program's built-in plugins register before main: each case starts from an empty registry.
struct Registry : ::testing::Test {
    void SetUp() override { mod_clear_plugins_for_tests(); }
    void TearDown() override { mod_clear_plugins_for_tests(); }
};

TEST_F(Registry, IdsFollowThePackageIdRule) {
    const struct {
        std::string id;
        bool ok;
    } cases[] = {
        {std::string(96, 'a'), true}, {std::string(97, 'a'), false}, {"a.b", true},  {".a", false},
        {"a.", false},                {"Ab", false},                 {"a b", false}, {"", false},
    };
    // The length limit is inclusive, 96 characters pass and 97 fail; dots may only stand inside an
    // id, and capitals, spaces and the empty id are refused.
    for (const auto& c : cases) EXPECT_EQ(mod_register_activation_plugin(c.id, first), c.ok) << c.id;
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, first), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("v", nullptr), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("v", first), 1);
    // The id "v" was accepted just above, so it is the address 0 that is refused.
    EXPECT_EQ(psx_mod_register_function_entry_plugin("v", 0, guest_fn), 0);
}

TEST_F(Registry, SlotsAreSetOnceAndTheOverrideMarkerIsNotListed) {
    EXPECT_TRUE(mod_register_activation_plugin("p", first));
    EXPECT_FALSE(mod_register_activation_plugin("p", second));
    // The counter outlives a test, so it is zeroed before counting; a result of 1 then proves that
    // the refused second() did not replace first().
    s_activations = 0;
    mod_invoke_activation_plugin("p");
    mod_invoke_activation_plugin("unknown");
    EXPECT_EQ(s_activations, 1);
    // Invoking an unknown id must not create an entry for it as a side effect.
    EXPECT_FALSE(registered_plugins().count("unknown"));

    EXPECT_TRUE(mod_register_function_override_marker("marker.only"));
    EXPECT_FALSE(mod_register_function_override_marker("marker.only"));
    // A marker counts as registered when asked for by id, yet stays out of the id list.
    EXPECT_TRUE(mod_plugin_registered("marker.only"));
    EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{"p"});
}

TEST_F(Registry, HookAddresses) {
    EXPECT_TRUE(mod_register_guest_function_plugin("g", 0x8F000000u, guest_fn));
    // Addresses are compared without their top three bits: 0x8F000000 and 0x0F000000 both give
    // 0x0F000000, so a second plugin cannot claim the place through another segment.
    EXPECT_FALSE(mod_register_guest_function_plugin("h", 0x0F000000u, guest_fn));  // same physical address
    // 0xAFFFFFFC reduces to 0x0FFFFFFC and passes, while 0x8EFFFFFC reduces to 0x0EFFFFFC, one
    // word below 0x0F000000, and fails. 0x8F000002 is not word-aligned.
    EXPECT_TRUE(mod_register_guest_function_plugin("g", 0xAFFFFFFCu, guest_fn));
    EXPECT_FALSE(mod_register_guest_function_plugin("g", 0x8EFFFFFCu, guest_fn));
    EXPECT_FALSE(mod_register_guest_function_plugin("g", 0x8F000002u, guest_fn));
    EXPECT_FALSE(mod_register_guest_function_plugin("g", 0xCF000000u, guest_fn));

    // The last word below 8 MiB is accepted and the first one at 8 MiB is refused.
    EXPECT_TRUE(mod_register_instruction_plugin("i", 0x807FFFFCu, 0, instruction));
    EXPECT_FALSE(mod_register_instruction_plugin("i", 0x80800000u, 0, instruction));
    // The top six bits of an instruction word give its opcode: 0x23 is a load and 0x09 an add that
    // touches no memory, so only the first can carry an address hook.
    const uint32_t lw = 0x8C820000u, addiu = 0x24420001u;
    EXPECT_FALSE(mod_register_memory_address_plugin("m", 0x80010000u, addiu, address_hook));
    EXPECT_TRUE(mod_register_memory_address_plugin("m", 0x80010000u, lw, address_hook));
    EXPECT_FALSE(mod_register_memory_address_plugin("m", 0x80010000u, lw, address_hook));
    // An address takes one hook whatever its kind, so the instruction hook is refused where the
    // memory hook sits, and the list stays at one.
    EXPECT_FALSE(mod_register_instruction_plugin("m", 0x80010000u, lw, instruction));
    EXPECT_EQ(mod_instruction_hooks("m").size(), 1u);
}

TEST(LaunchTimingRing, KeepsTheNewest256) {
    HostLaunchTimingRing ring;
    // Each scope ends with its loop pass and leaves one record. After 300 passes the oldest 44 are
    // overwritten, and as numbering starts at 1 the first one kept is 45.
    for (int i = 0; i < 300; ++i) HostLaunchTimingScope scope(kLaunchResolve, nullptr, nullptr, ring);
    std::vector<HostLaunchTimingRecord> records(1000);
    uint64_t total = 0, dropped = 0;
    EXPECT_EQ(host_launch_timing_snapshot(records.data(), 1000, &total, &dropped, ring), 256);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(dropped, 44u);
    EXPECT_EQ(records[0].seq, 45u);
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}

}  // namespace
}  // namespace KestrivelV4
