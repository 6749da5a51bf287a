// Activation without a program: callbacks in plan order with the plugin current and their timing
// records, nothing without a committed plan, and the refusal of an override the table cannot take.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "debug/launch_timing.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

std::vector<std::string> s_activated;
void activate_a() { s_activated.push_back("a:" + state().current_plugin->id); }
void activate_b() { s_activated.push_back("b:" + state().current_plugin->id); }
int override_fn(CPUState*) { return 1; }

const std::string kLong(70, 'p');

struct Activation : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override {
        s_activated.clear();
        mod_register_activation_plugin("t.a", activate_a);
        mod_register_activation_plugin("t.b", activate_b);
        std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
    }
    void TearDown() override { mod_clear_plugins_for_tests(); }
    void commit(const std::vector<std::string>& plan_order) {
        fs::create_directories(dir / "mods/installed" / kLong / "1.0.0");
        std::string manifest = "format_version = 13\nid = \"" + kLong + "\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                               "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                               "default_enabled = true\n";
        for (size_t i = 0; i < plan_order.size(); ++i)
            manifest += "[[plugin]]\nfeature = \"f\"\nid = \"" + plan_order[i] + "\"\norder = " + std::to_string(i) + "\n";
        testsupport::write_text(dir / "mods/installed" / kLong / "1.0.0/manifest.toml", manifest);
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
        ASSERT_TRUE(mod_runtime_commit(dir / "disc.iso", &error, true)) << error;
    }
};

TEST_F(Activation, CallbacksRunInPlanOrderWithTheirTimings) {
    commit({"t.b", "t.a"});
    const uint64_t before = host_launch_timing_ring().completed;
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_activated, (std::vector<std::string>{"b:t.b", "a:t.a"}));
    EXPECT_EQ(state().current_plugin, nullptr);
    EXPECT_TRUE(mod_runtime_activation_error().empty());

    HostLaunchTimingRecord records[kHostLaunchTimingCapacity];
    const int n = host_launch_timing_snapshot(records, kHostLaunchTimingCapacity, nullptr, nullptr);
    int callbacks = 0, activations = 0;
    for (int i = 0; i < n; ++i) {
        if (records[i].seq <= before) continue;
        if (records[i].stage == kLaunchPluginActivation) ++activations;
        if (records[i].stage != kLaunchPluginCallback) continue;
        ++callbacks;
        EXPECT_EQ(std::string(records[i].label), kLong.substr(0, 63));
        EXPECT_EQ(std::string(records[i].detail), "f");
        EXPECT_EQ(records[i].labels_truncated, 1);
        EXPECT_EQ(records[i].ok, 1);
    }
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(callbacks, 2);
}

TEST_F(Activation, NothingRunsWithoutACommittedPlan) {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
    mod_runtime_activate_plugins();
    EXPECT_TRUE(s_activated.empty());
}

TEST_F(Activation, ARefusedOverrideStopsBeforeAnyCallback) {
    // Overrides stay registered for the process: this id is used by no other test. Its second
    // override names the first one's function through another segment, which the table refuses.
    static const int registered =
        psx_mod_register_function_override("t.armed:entry", 0x80012000u, override_fn, nullptr, 0, 0) +
        psx_mod_register_function_override("t.armed:again", 0x00012000u, override_fn, nullptr, 0, 0);
    ASSERT_EQ(registered, 2);
    mod_register_function_override_marker("t.armed");  // the registry is cleared after each test
    commit({"t.b"});
    mod_runtime_activate_plugins();  // not in the plan: ignored
    EXPECT_TRUE(mod_runtime_activation_error().empty());
    commit({"t.b", "t.armed"});
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), "Cannot arm function override t.armed:again (registration error 3)");
    EXPECT_FALSE(state().plan.ok);
    EXPECT_EQ(s_activated, std::vector<std::string>{"b:t.b"});  // the first activation only
}

}  // namespace
}  // namespace KestrivelV4
