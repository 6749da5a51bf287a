// Activation without a program: callbacks in plan order with the plugin current and their timing
// records, nothing without a committed plan, and the refusal of an override the table cannot take.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "debug/game_start.h"
#include "debug/launch_timing.h"
#include "host/menus/menus.h"
#include "mods/disc_layer.h"
#include "mods/function_hooks.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "psx/gpu_widescreen.h"
#include "psx/memory.h"
#include "psx/mod_immediate.h"
#include "psx/widescreen.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Runs the activation step on committed plans and observes it through callbacks that log
// themselves here with the id of the current plugin. The fixture registers the callbacks, and its
// commit() writes a package that lists the wanted plugins, starts the runtime and commits. A test
// then calls mod_runtime_activate_plugins and looks at the log, the timing records, the error text
// or the host facilities. Registries and facilities belong to the process, so they have to be put
// back between tests.
std::vector<std::string> s_activated;
void activate_a() { s_activated.push_back("a:" + state().current_plugin->id); }
void activate_b() { s_activated.push_back("b:" + state().current_plugin->id); }
int override_fn(CPUState*) { return 1; }

// Seven characters more than the 63 that a timing record's label can show, so the records of this
// package must come out cut. It serves as both package id and folder name.
const std::string kLong(70, 'p');

// A plugin that takes every host facility activation puts back to neutral.
int s_hud_draws = 0, s_disc_asked = 0;
void hud(int, int, void*) { ++s_hud_draws; }
int native_scene() { return 1; }
int wants_disc(int32_t* flag) {
    ++s_disc_asked;
    *flag = 1;
    // The value 2 has no other source in this test, so getting it back from
    // mod_runtime_disc_request proves that this provider was asked.
    return 2;
}
int replacement(CPUState*, uint32_t, uint32_t, uint32_t) { return 0; }
int s_selector_taken = -1;
void activate_session() {
    psx_host_set_hud_draw_cb(hud, nullptr);
    psx_mod_set_main_ram_8mb(1);
    psx_mod_set_disc_request_provider(wants_disc);
    gpu_ws_set_native_scene_predicate(native_scene);
    psx_mod_set_function_replacement(0x80013000u, replacement);
    psx_mod_set_immediate_selector(5, 3);
    // The selector is read back inside the callback, because it can be set only while plugins
    // activate. The test checks the stored value later.
    s_selector_taken = psx_mod_immediate_select(5);
}

struct Activation : ::testing::Test {
    testsupport::TempDir dir;
    // Registration is repeated for each test because TearDown empties the plugin registry.
    void SetUp() override {
        s_activated.clear();
        mod_register_activation_plugin("t.a", activate_a);
        mod_register_activation_plugin("t.b", activate_b);
        mod_register_activation_plugin("t.session", activate_session);
        std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
    }
    // The game-started flag and the immediate selectors are put back separately from the plugin
    // registry; left set, they would carry over into the next test.
    void TearDown() override {
        mod_clear_plugins_for_tests();
        fntrace_restore_game_started(0);
        psx_mod_immediate_reset();
    }
    // The position in `plan_order` becomes the plugin's order: {"t.b", "t.a"} gives t.b order 0
    // and t.a order 1. Calling it again rewrites the same manifest and starts afresh, so the
    // former plan is gone before the new one is committed.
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
    // The ring also holds records from start-up, the commit and earlier tests; those numbered up
    // to this value are skipped below.
    const uint64_t before = host_launch_timing_ring().completed;
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_activated, (std::vector<std::string>{"b:t.b", "a:t.a"}));
    // The current plugin is set only around a callback and must not stay pointing at the last one.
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
        // The 70 characters are cut to 63. The one-character feature name fits, yet the record is
        // still marked as truncated because of the label.
        EXPECT_EQ(std::string(records[i].label), kLong.substr(0, 63));
        EXPECT_EQ(std::string(records[i].detail), "f");
        EXPECT_EQ(records[i].labels_truncated, 1);
        EXPECT_EQ(records[i].ok, 1);
    }
    // One record spans the whole activation, and each of the two callbacks adds its own.
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(callbacks, 2);
}

TEST_F(Activation, ASecondSessionWithoutThePluginKeepsNothingItSetUp) {
    // The next session has a plan without the plugin, or one that failed (no plugin runs at all).
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "failed plan" : "plan without the plugin");
        // Both passes run inside one test, with no TearDown between them, so the selectors and
        // counters are cleared by hand.
        psx_mod_immediate_reset();
        s_hud_draws = s_disc_asked = 0;
        commit({"t.session"});
        mod_runtime_activate_plugins();
        EXPECT_EQ(s_selector_taken, 3);  // selectors are taken only while plugins activate
        EXPECT_EQ(psx_mod_set_immediate_selector(5, 4), 0);
        psx_host_hud_draw(320, 240);
        EXPECT_EQ(s_hud_draws, 1);
        // The result is an address mask: 0x7FFFFF covers 8 MB. After the next activation it must
        // be 0x1FFFFF again, which covers 2 MB.
        EXPECT_EQ(psx_ram_apply_size_request(), 0x7FFFFFu);
        EXPECT_EQ(s_ws_native_scene_predicate, native_scene);
        EXPECT_EQ(g_psx_mod_function_replacements, 1);
        // The flag stays set for the request made after the second activation too, so the 0
        // returned there is not due to this test clearing it.
        fntrace_restore_game_started(1);
        int flag = 0;
        EXPECT_EQ(mod_runtime_disc_request(&flag), 2);
        EXPECT_EQ(s_disc_asked, 1);

        // Either way the reset has to come from the activation call itself. With a failed plan no
        // callback runs, but the facilities must still go back to neutral.
        if (failed)
            state().plan.ok = false;
        else
            commit({"t.b"});
        mod_runtime_activate_plugins();
        state().plan.ok = true;
        psx_host_hud_draw(320, 240);
        // The count remains at the 1 from the first session: the draw just above no longer reaches
        // the old callback. The disc counter below is read the same way.
        EXPECT_EQ(s_hud_draws, 1);
        EXPECT_EQ(psx_ram_apply_size_request(), 0x1FFFFFu);
        EXPECT_EQ(s_ws_native_scene_predicate, nullptr);
        EXPECT_EQ(g_psx_mod_function_replacements, 0);
        EXPECT_EQ(mod_runtime_disc_request(&flag), 0);
        EXPECT_EQ(s_disc_asked, 1);
    }
}

// All three callbacks are registered and start-up succeeds, so the missing commit is the only
// reason that nothing runs.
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
    // t.b comes first in this plan, yet its callback must not run: the overrides of the whole plan
    // are armed before the first callback, and one refusal ends the activation and marks the plan
    // as not ok.
    commit({"t.b", "t.armed"});
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), "Cannot arm function override t.armed:again (registration error 3)");
    EXPECT_FALSE(state().plan.ok);
    EXPECT_EQ(s_activated, std::vector<std::string>{"b:t.b"});  // the first activation only
}

}  // namespace
}  // namespace KestrivelV4
