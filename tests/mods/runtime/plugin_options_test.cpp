// Option values of the running plan as plugins read them, live changes and their callbacks, and the
// feature-list helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mods/function_hooks.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/plugin_options.h"
#include "mods/runtime/runtime_mods.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Builds a small installed package whose two features each bind one vblank plugin, commits it into
// a running plan, and reads and changes its options through the plugin interface. Only t.live has
// a change callback, which decides what can be altered live. The statics s_answer and s_seen carry
// the callback's verdict in and what it observed out, so a test sets the verdict before the
// change. The feature-list test works on plain strings and needs no plan.
void nothing() {}
int s_answer = 0;
std::string s_seen;
// Looks the option up by key alone, with no package or feature, which works only while the runtime
// is calling a plugin; the same lookup from a test body returns 0.
int changed(const char* key, const char* value) {
    char now[32];
    psx_mod_current_option_value(key, now, sizeof now);
    s_seen = std::string(key) + "=" + value + " reads " + now;
    return s_answer;
}

struct Options : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override {
        mod_register_vblank_plugin("t.live", nothing);
        mod_register_vblank_plugin("t.other", nothing);
        // t.other gets no callback on purpose: that makes feature g the one that cannot change
        // live.
        psx_mod_register_option_changed_plugin("t.live", changed);
        std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
        fs::create_directories(dir / "mods/installed/p/1.0.0");
        testsupport::write_text(
            dir / "mods/installed/p/1.0.0/manifest.toml",
            "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n"
            "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
            "[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n"
            "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 9999\n"
            "default = 1234\n"
            "[[option]]\nfeature = \"g\"\nid = \"mode\"\nlabel = \"M\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
            "default = 3\n"
            "[[plugin]]\nfeature = \"f\"\nid = \"t.live\"\n[[plugin]]\nfeature = \"g\"\nid = \"t.other\"\n");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
        ASSERT_TRUE(mod_runtime_commit(dir / "disc.iso", &error, true)) << error;
        // Both features are enabled by default, so both plugins must be in the plan; a fatal
        // failure here keeps the test body from running.
        ASSERT_TRUE(state().plan.ok);
        ASSERT_EQ(state().plan.plugins.size(), 2u);
    }
    void TearDown() override { mod_clear_plugins_for_tests(); }
    // The buffer starts as "junk", so a failed read that left it untouched would show "(0:junk)"
    // instead of the expected "(0:)". The size may be understated to test the limit but must not
    // exceed 32.
    std::string value(const char* feature, const char* key, uint32_t size = 32) {
        char out[32] = "junk";
        return psx_mod_option_value("p", feature, key, out, size) ? out : std::string("(0:") + out + ")";
    }
};

TEST_F(Options, ValuesNeedRoomForTheirTerminator) {
    EXPECT_EQ(value("f", "speed"), "1234");
    // "1234" takes five bytes with its terminator: five succeed, four fail with an empty string
    // rather than a shortened "123".
    EXPECT_EQ(value("f", "speed", 5), "1234");
    EXPECT_EQ(value("f", "speed", 4), "(0:)");
    EXPECT_EQ(value("f", "missing"), "(0:)");
    EXPECT_EQ(psx_mod_feature_active("p", "f"), 1);
    EXPECT_EQ(psx_mod_feature_active("p", "h"), 0);
    EXPECT_EQ(psx_mod_feature_selected("p", "g"), 1);
    char out[8] = "x";
    EXPECT_EQ(psx_mod_current_option_value("speed", out, sizeof out), 0);  // no plugin runs
    EXPECT_EQ(out[0], '\0');
}

TEST_F(Options, LiveChangesHoldUntilTheNextInstallAndARefusalRestores) {
    EXPECT_EQ(psx_mod_option_live_capable("p", "f"), 1);
    EXPECT_EQ(psx_mod_option_live_capable("p", "g"), 0);
    // 5 lies within mode's range of 0 to 9, so the refusal comes from the missing callback and not
    // from the value.
    EXPECT_EQ(psx_mod_set_option_live("p", "g", "mode", "5"), 0);

    s_answer = 1;
    EXPECT_EQ(psx_mod_set_option_live("p", "f", "speed", "77"), 1);
    EXPECT_EQ(s_seen, "speed=77 reads 77");  // the callback sees the new value as its own
    EXPECT_EQ(value("f", "speed"), "77");
    // The plugin context set up for the callback must be gone afterwards, or later reads would
    // still be answered as t.live.
    ModHookContext after;
    mod_runtime_function_entry_context_save(&after);
    EXPECT_EQ(after.plugin, nullptr);

    s_answer = 0;
    EXPECT_EQ(psx_mod_set_option_live("p", "f", "speed", "88"), 0);
    // A refusal goes back to the last accepted value, 77, not to the default 1234.
    EXPECT_EQ(value("f", "speed"), "77");

    std::string error;
    // A fresh commit drops the live value, and the state file must not have recorded it either.
    ASSERT_TRUE(mod_runtime_commit(dir / "disc.iso", &error, true)) << error;
    EXPECT_EQ(value("f", "speed"), "1234");
    std::ifstream saved(dir / "mods/state.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_EQ(text.find("77"), std::string::npos) << text;
}

TEST(FeatureLists, TokensAndWantedKeys) {
    std::string key, v;
    feat_token_split("k=v=w", key, v);
    EXPECT_EQ(key, "k");
    EXPECT_EQ(v, "v=w");
    // The value still holds "v=w" from the previous split, so this also shows that a token without
    // "=" clears it.
    feat_token_split("k", key, v);
    EXPECT_EQ(key, "k");
    EXPECT_EQ(v, "");
    EXPECT_TRUE(feat_csv_wants("", "anything"));
    EXPECT_TRUE(feat_csv_wants("a=1,b", "b"));
    // Tokens match by the key before "=", so "a" is wanted while the whole token "a=1" is not.
    EXPECT_FALSE(feat_csv_wants("a=1,b", "a=1"));
    EXPECT_TRUE(feat_csv_wants("a=1,b", "a"));
    // An empty token between two commas counts as an entry, but nothing after a trailing comma
    // does.
    EXPECT_TRUE(feat_csv_wants("a,,b", ""));
    EXPECT_FALSE(feat_csv_wants("a,b,", ""));
}

}  // namespace
}  // namespace KestrivelV4
