// The lobby and direct commits of a netplay session: the player's catalog reshaped to the host's offer
// (another version selected, host-only features kept), refusals that leave it as it was, a rematch, and
// the end of netplay that puts the player's own catalog back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_commit.h"
#include "mods/runtime/runtime_mods.h"
#include "netplay/lobby/lobby_caps_mod_plan.h"
#include "netplay/lobby/lobby_match_caps.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

void nothing() {}

struct NetplayLobbyCommit : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override {
        mod_register_vblank_plugin("lv.ho", nothing);
        std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
        for (const char* version : {"1.0.0", "2.0.0"}) {
            fs::create_directories(dir / "mods/installed/lv" / version);
            testsupport::write_text(
                dir / "mods/installed/lv" / version / "manifest.toml",
                std::string("format_version = 13\nid = \"lv\"\nversion = \"") + version +
                    "\"\nname = \"L\"\n[[target]]\ngame_id = \"*\"\n"
                    "[[feature]]\nid = \"a\"\nname = \"A\"\ndefault_enabled = true\n"
                    "[[feature]]\nid = \"b\"\nname = \"B\"\n"
                    "[[feature]]\nid = \"ho\"\nname = \"H\"\ndefault_enabled = true\n"
                    "[[plugin]]\nfeature = \"ho\"\nid = \"lv.ho\"\nnetplay = \"host_only\"\n");
        }
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
        ASSERT_TRUE(state().manager.select_version("lv", "1.0.0", &error)) << error;
    }
    static PsxLobbyMatchCaps offer(const char* version, const char* feats, const std::string& fingerprint) {
        PsxLobbyMatchCaps caps{};
        caps.valid = 1;
        caps.mod_count = 1;
        std::snprintf(caps.mods[0].id, sizeof caps.mods[0].id, "lv");
        std::snprintf(caps.mods[0].ver, sizeof caps.mods[0].ver, "%s", version);
        std::snprintf(caps.mods[0].feats, sizeof caps.mods[0].feats, "%s", feats);
        std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", fingerprint.c_str());
        return caps;
    }
    // The fingerprint of the host's plan: version 2.0.0 with b instead of a.
    std::string host_fingerprint() {
        ModPackageManager& m = state().manager;
        const ModPackageManager player = m;
        EXPECT_TRUE(m.select_version("lv", "2.0.0"));
        EXPECT_TRUE(m.set_feature_enabled("lv", "a", false));
        EXPECT_TRUE(m.set_feature_enabled("lv", "b", true));
        const std::string fp = mod_runtime_plan_fingerprint_portable(dir / "disc.iso", nullptr);
        m = player;
        return fp;
    }
    static std::string selected_version() {
        const ModPackage* p = state().manager.selected_package("lv");
        return p ? p->version : "";
    }
};

TEST_F(NetplayLobbyCommit, TheOfferIsReproducedAndTheEndRestoresTheCatalog) {
    const std::string fp = host_fingerprint();
    ASSERT_EQ(fp.size(), 64u);
    const PsxLobbyMatchCaps caps = offer("2.0.0", "b", fp);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(dir / "disc.iso", &caps, &error)) << error;
    const ModPackageManager& m = state().manager;
    EXPECT_EQ(selected_version(), "2.0.0");
    EXPECT_FALSE(m.feature_enabled("lv", "a"));
    EXPECT_TRUE(m.feature_enabled("lv", "b"));
    EXPECT_TRUE(m.feature_enabled("lv", "ho"));  // host-only: the player's own setting
    EXPECT_EQ(mod_runtime_session_plan_fp(), fp);
    // A rematch commits again and keeps the catalog from before the first session.
    ASSERT_TRUE(mod_runtime_commit_for_netplay(dir / "disc.iso", &caps, &error)) << error;
    mod_runtime_end_netplay();
    EXPECT_EQ(selected_version(), "1.0.0");
    EXPECT_TRUE(state().manager.feature_enabled("lv", "a"));
    EXPECT_FALSE(state().manager.feature_enabled("lv", "b"));
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST_F(NetplayLobbyCommit, RefusedOffersLeaveTheCatalogAsItWas) {
    const std::string fp = host_fingerprint();
    struct Case {
        PsxLobbyMatchCaps caps;
        std::string error;
    };
    const Case cases[] = {
        {offer("3.0.0", "b", fp), ""},  // the catalog's own refusal
        {offer("2.0.0", "b,zz", fp), "lv: unknown netplay feature zz"},
        {offer("2.0.0", "b", ""), "Netplay mod plan is missing its fingerprint."},
        {offer("2.0.0", "a", fp), "this machine resolves the session's mods differently from the host"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay(dir / "disc.iso", &c.caps, &error)) << c.caps.mods[0].feats;
        if (c.error.empty()) {
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        }
        EXPECT_EQ(selected_version(), "1.0.0");
        EXPECT_TRUE(state().manager.feature_enabled("lv", "a"));
        EXPECT_FALSE(state().manager.feature_enabled("lv", "b"));
        EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    }
}

TEST_F(NetplayLobbyCommit, ADirectSessionFixesItsOwnFingerprint) {
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(dir / "disc.iso", &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
    EXPECT_EQ(selected_version(), "1.0.0");
    mod_runtime_end_netplay();
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

// The host's match caps carry its own selection (host-only features left out) and the fingerprint a
// guest on another version reproduces when it commits the offer.
TEST_F(NetplayLobbyCommit, TheHostsCapsCarryItsPlanAndAGuestReproducesIt) {
    const std::string fp = host_fingerprint();
    ModPackageManager& m = state().manager;
    const ModPackageManager player = m;
    ASSERT_TRUE(m.select_version("lv", "2.0.0"));
    ASSERT_TRUE(m.set_feature_enabled("lv", "a", false));
    ASSERT_TRUE(m.set_feature_enabled("lv", "b", true));
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    ASSERT_EQ(zq_np_fill_caps_mod_plan(&caps), 1) << g_lnch_mod_plan_error;
    EXPECT_TRUE(g_lnch_mod_plan_error.empty());
    ASSERT_EQ(caps.mod_count, 1);
    EXPECT_STREQ(caps.mods[0].id, "lv");
    EXPECT_STREQ(caps.mods[0].ver, "2.0.0");
    EXPECT_STREQ(caps.mods[0].feats, "b");
    EXPECT_EQ(std::string(caps.mod_plan_fp), fp);
    m = player;
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(dir / "disc.iso", &caps, &error)) << error;
    EXPECT_EQ(selected_version(), "2.0.0");
    EXPECT_EQ(mod_runtime_session_plan_fp(), fp);
    mod_runtime_end_netplay();
    EXPECT_EQ(selected_version(), "1.0.0");
}

// Offered from the launcher before any launch recorded a disc, the plan is the one the start-up disc's
// commit at the match's start fixes.
TEST_F(NetplayLobbyCommit, CapsFilledBeforeAnyLaunchMatchTheMatchsCommit) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    ASSERT_EQ(zq_np_fill_caps_mod_plan(&caps), 1) << g_lnch_mod_plan_error;
    ASSERT_EQ(caps.mod_count, 1);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(dir / "disc.iso", &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), std::string(caps.mod_plan_fp));
    mod_runtime_end_netplay();
}

}  // namespace
}  // namespace KestrivelV4
