// The own-view commit of a netplay session without a title profile: only the player's view features
// stay (in a lobby session only the host-only ones), everything else is cleared; without any the
// runtime is vanilla.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_commit.h"
#include "mods/runtime/runtime_mods.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

void nothing() {}

struct NetplayOwnView : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override {
        mod_register_vblank_plugin("ov.view", nothing);
        mod_register_vblank_plugin("ov.host", nothing);
        mod_register_vblank_plugin("ov.sim", nothing);
        std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
        fs::create_directories(dir / "mods/installed/ov/1.0.0");
        testsupport::write_text(
            dir / "mods/installed/ov/1.0.0/manifest.toml",
            "format_version = 13\nid = \"ov\"\nversion = \"1.0.0\"\nname = \"O\"\n[[target]]\ngame_id = \"*\"\n"
            "[[feature]]\nid = \"view\"\nname = \"V\"\ndefault_enabled = true\n"
            "[[feature]]\nid = \"host\"\nname = \"H\"\ndefault_enabled = true\n"
            "[[feature]]\nid = \"sim\"\nname = \"S\"\ndefault_enabled = true\n"
            "[[plugin]]\nfeature = \"view\"\nid = \"ov.view\"\nnetplay = \"local_view\"\n"
            "[[plugin]]\nfeature = \"host\"\nid = \"ov.host\"\nnetplay = \"host_only\"\n"
            "[[plugin]]\nfeature = \"sim\"\nid = \"ov.sim\"\n");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
    }
    std::vector<std::string> planned() {
        std::vector<std::string> ids;
        for (const ModResolution::Plugin& p : state().plan.plugins) ids.push_back(p.id);
        return ids;
    }
};

TEST_F(NetplayOwnView, KeepsViewFeaturesOnly) {
    std::string error = "stale";
    ASSERT_TRUE(commit_netplay_own_features(dir / "disc.iso", &error, false));
    EXPECT_EQ(error, "");
    EXPECT_EQ(planned(), (std::vector<std::string>{"ov.view", "ov.host"}));
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
    // The player's own selection is untouched.
    EXPECT_TRUE(state().manager.feature_enabled("ov", "sim"));

    ASSERT_TRUE(commit_netplay_own_features(dir / "disc.iso", &error, true));
    EXPECT_EQ(planned(), (std::vector<std::string>{"ov.host"}));

    ASSERT_TRUE(state().manager.set_feature_enabled("ov", "view", false));
    ASSERT_TRUE(state().manager.set_feature_enabled("ov", "host", false));
    ASSERT_TRUE(commit_netplay_own_features(dir / "disc.iso", &error, false));
    EXPECT_TRUE(planned().empty());
    EXPECT_FALSE(mod_runtime_netplay_view_active());
}

}  // namespace
}  // namespace KestrivelV4
