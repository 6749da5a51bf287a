// A title profile's match settings against a real catalog: the fingerprint of the user's own choices
// and of a host's offer, the options an offer leaves out, the feature-list option rules, and offers the
// profile refuses. The user's catalog never changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_commit.h"
#include "mods/runtime/netplay_settings.h"
#include "mods/runtime/runtime_mods.h"
#include "netplay/lobby/lobby_caps_mod_plan.h"
#include "netplay/lobby/lobby_match_caps.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

PSXModNetplayProfile s_profile;

struct NetplaySettings : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override {
        // The tests register the title's plugins themselves; earlier tests' stay for the process.
        mod_clear_plugins_for_tests();
        std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
        fs::create_directories(dir / "mods/installed/np.pkg/1.0.0");
        testsupport::write_text(
            dir / "mods/installed/np.pkg/1.0.0/manifest.toml",
            "format_version = 13\nid = \"np.pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n"
            "[[feature]]\nid = \"settings\"\nname = \"S\"\n"
            "[[option]]\nfeature = \"settings\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
            "default = 5\n"
            "[[option]]\nfeature = \"settings\"\nid = \"rounds\"\nlabel = \"R\"\ntype = \"integer\"\nmin = 1\n"
            "max = 9\ndefault = 3\n");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
        s_profile = PSXModNetplayProfile{};
        s_profile.id = "np.settings.sim";
        s_profile.version = "1";
        s_profile.settings_package = "np.pkg";
        s_profile.settings_feature = "settings";
        ASSERT_EQ(psx_mod_register_netplay_profile(&s_profile), 1);
    }
    static PsxLobbyMatchCaps offer(const char* feats, const char* version = "1.0.0", int count = 1) {
        PsxLobbyMatchCaps caps{};
        caps.valid = 1;
        caps.mod_count = count;
        for (int i = 0; i < count; ++i) {
            std::snprintf(caps.mods[i].id, sizeof caps.mods[i].id, "%s", i ? "other" : "np.pkg");
            std::snprintf(caps.mods[i].ver, sizeof caps.mods[i].ver, "%s", version);
            std::snprintf(caps.mods[i].feats, sizeof caps.mods[i].feats, "%s", feats);
        }
        return caps;
    }
    std::string own_fingerprint() {
        std::string fp, error;
        ModResolution plan;
        EXPECT_TRUE(prepare_profile_settings(&s_profile, nullptr, &plan, &fp, &error)) << error;
        return fp;
    }
    std::string offered(const char* feats, std::string* error = nullptr) {
        const PsxLobbyMatchCaps caps = offer(feats);
        std::string fp;
        return mod_runtime_netplay_settings_fingerprint(&caps, &fp, error) ? fp : "refused";
    }
};

TEST_F(NetplaySettings, FingerprintsOfOwnChoicesAndOffers) {
    ModPackageManager& m = state().manager;
    ASSERT_TRUE(m.set_feature_option("np.pkg", "settings", "rounds", "7"));
    const std::string host = own_fingerprint();
    ASSERT_EQ(host.size(), 64u);
    // The offer's option order does not matter, and the guest's own speed gives way to the default
    // the offer leaves it at.
    ASSERT_TRUE(m.set_feature_option("np.pkg", "settings", "speed", "8"));
    EXPECT_NE(own_fingerprint(), host);
    EXPECT_EQ(offered("settings=speed~5+rounds~7"), host);
    EXPECT_EQ(offered("settings=rounds~7+speed~5"), host);
    EXPECT_EQ(offered("settings=rounds~7"), host);
    EXPECT_EQ(offered("settings=rounds~7+"), host);
    EXPECT_EQ(m.feature_option_value("np.pkg", "settings", "speed"), "8");
    EXPECT_FALSE(m.feature_enabled("np.pkg", "settings"));

    ModResolution plan;
    std::string fp, error;
    const PsxLobbyMatchCaps caps = offer("settings=rounds~7");
    ASSERT_TRUE(prepare_profile_settings(&s_profile, &caps, &plan, &fp, &error)) << error;
    const ModFeatureSelection& f = plan.selections["np.pkg"].features["settings"];
    EXPECT_TRUE(f.enabled && f.enabled_explicit);
    EXPECT_EQ(f.values.at("speed"), "5");
    EXPECT_EQ(f.values.at("rounds"), "7");
    EXPECT_EQ(plan.selections["np.pkg"].version, "1.0.0");
}

TEST_F(NetplaySettings, OffersTheProfileRefuses) {
    struct Case {
        PsxLobbyMatchCaps caps;
        const char* message;
    };
    const Case cases[] = {
        {offer("settings", "1.0.0", 2), "Title netplay profile accepts only its declared settings package"},
        {offer("settings", "2.0.0"), "Title netplay profile accepts only its declared settings package"},
        {offer("settings,extra"), "Title netplay profile accepts only its declared settings feature"},
        {offer("extra=rounds~2"), "Title netplay profile accepts only its declared settings feature"},
    };
    for (const Case& c : cases) {
        std::string fp, error;
        ModResolution plan;
        EXPECT_FALSE(prepare_profile_settings(&s_profile, &c.caps, &plan, &fp, &error));
        EXPECT_EQ(error, c.message);
    }
    std::string fp, error;
    const PsxLobbyMatchCaps none{};
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&none, &fp, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");
}

TEST_F(NetplaySettings, FeatureListOptionRules) {
    struct Case {
        const char* list;
        bool ok;
        const char* rounds;  // after the call, from 3
        const char* error;
    };
    const Case cases[] = {
        {"settings=rounds~6", true, "6", ""},
        {"other=rounds~1,settings=rounds~6", true, "6", ""},
        {"settings,settings=rounds~2", true, "2", ""},
        {"settings=rounds~4+", true, "4", ""},
        {"settings=rounds~4,settings=rounds~8", true, "4", ""},
        {"settings=~4", false, "3", "np.pkg/settings: malformed option in netplay mod plan"},
        {"settings=rounds4", false, "3", "np.pkg/settings: malformed option in netplay mod plan"},
        {"settings=rounds~4++speed~2", false, "4", "np.pkg/settings: malformed option in netplay mod plan"},
        {"other", true, "3", ""},
    };
    for (const Case& c : cases) {
        ModPackageManager copy = state().manager;
        std::string error;
        EXPECT_EQ(feat_csv_apply_options(copy, "np.pkg", "settings", c.list, &error), c.ok) << c.list;
        EXPECT_EQ(copy.feature_option_value("np.pkg", "settings", "rounds"), c.rounds) << c.list;
        if (!c.ok) {
            EXPECT_EQ(error, c.error) << c.list;
        }
    }
    ModPackageManager copy = state().manager;
    std::string error;
    EXPECT_FALSE(feat_csv_apply_options(copy, "np.pkg", "settings", "settings=bogus~1", &error));
    EXPECT_FALSE(error.empty());
}

void simulate() {}

TEST_F(NetplaySettings, TheProfileCommitFollowsTheHostsVerifiedOffer) {
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_netplay(dir / "disc.iso", nullptr, &error));
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    mod_register_activation_plugin("np.settings.sim", simulate);

    ASSERT_TRUE(mod_runtime_commit_netplay(dir / "disc.iso", nullptr, &error)) << error;
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    const ModResolution& plan = state().plan;
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.fingerprint.size(), 64u);
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].id, "np.settings.sim");
    EXPECT_EQ(plan.plugins[0].package_id, "np.pkg");
    const std::string own = own_fingerprint();

    PsxLobbyMatchCaps caps = offer("settings=rounds~9");
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", own.c_str());
    EXPECT_FALSE(mod_runtime_commit_netplay(dir / "disc.iso", &caps, &error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);  // cleared before the checks

    caps = offer("settings=rounds~3");  // the user's own values are the defaults
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", own.c_str());
    ASSERT_TRUE(mod_runtime_commit_netplay(dir / "disc.iso", &caps, &error)) << error;
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    mod_runtime_end_netplay();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

// The host's match caps under the settings profile carry its settings feature with the player's values,
// and the settings fingerprint.
TEST_F(NetplaySettings, TheHostsCapsCarryTheProfilesSettingsFeature) {
    install_launcher_provider();
    ASSERT_TRUE(state().manager.set_feature_option("np.pkg", "settings", "rounds", "7"));
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    caps.mod_count = 5;
    ASSERT_EQ(zq_np_fill_caps_mod_plan(&caps), 1) << g_lnch_mod_plan_error;
    EXPECT_TRUE(g_lnch_mod_plan_error.empty());
    ASSERT_EQ(caps.mod_count, 1);
    EXPECT_STREQ(caps.mods[0].id, "np.pkg");
    EXPECT_STREQ(caps.mods[0].ver, "1.0.0");
    const std::string feats = caps.mods[0].feats;
    EXPECT_EQ(feats.rfind("settings=", 0), 0u) << feats;
    EXPECT_NE(feats.find("rounds~7"), std::string::npos) << feats;
    EXPECT_EQ(std::string(caps.mod_plan_fp), own_fingerprint());
}

void loader() {}

// A loading profile: its plan is the catalog's loading selection (every other package off), which must
// resolve to the title's native loader alone, or to nothing when loading is off.
// The registry keeps the record's address for the process.
PSXModNetplayProfile s_loading;

struct NetplayLoading : NetplaySettings {
    PSXModNetplayProfile& loading = s_loading;
    void SetUp() override {
        NetplaySettings::SetUp();
        fs::create_directories(dir / "mods/installed/np.load/1.0.0");
        testsupport::write_text(dir / "mods/installed/np.load/1.0.0/manifest.toml",
                                "format_version = 13\nid = \"np.load\"\nversion = \"1.0.0\"\nname = \"L\"\n"
                                "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"resident\"\nname = \"R\"\n"
                                "[[plugin]]\nfeature = \"resident\"\nid = \"np.loader\"\n");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
        loading = PSXModNetplayProfile{};
        loading.id = "np.loading.sim";
        loading.version = "2";
        loading.loading_package = "np.load";
        loading.loading_feature = "resident";
        loading.loading_plugin = "np.loader";
        mod_register_activation_plugin("np.loading.sim", simulate);
        psx_mod_netplay_set_profile_selector(nullptr);
        ASSERT_EQ(psx_mod_register_netplay_profile(&loading), 1);
        selected = &loading;
        psx_mod_netplay_set_profile_selector([] { return selected; });
    }
    void TearDown() override {
        mod_runtime_end_netplay();
        // The settings profile is the title's again for the other tests.
        psx_mod_netplay_set_profile_selector([] { return static_cast<const PSXModNetplayProfile*>(&s_profile); });
        psx_mod_netplay_profile();
        psx_mod_netplay_set_profile_selector(nullptr);
    }
    static inline const PSXModNetplayProfile* selected = nullptr;
    PsxLobbyMatchCaps offer_loading(const char* feats, const std::string& fingerprint) {
        PsxLobbyMatchCaps caps{};
        caps.valid = 1;
        caps.mod_count = 1;
        std::snprintf(caps.mods[0].id, sizeof caps.mods[0].id, "%s", "np.load");
        std::snprintf(caps.mods[0].ver, sizeof caps.mods[0].ver, "%s", "1.0.0");
        std::snprintf(caps.mods[0].feats, sizeof caps.mods[0].feats, "%s", feats);
        std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", fingerprint.c_str());
        return caps;
    }
};

TEST_F(NetplayLoading, TheLoadingBranchCommitsTheNativeLoaderOrNothing) {
    ASSERT_EQ(psx_mod_netplay_profile(), &loading);
    ModPackageManager& m = state().manager;
    ASSERT_TRUE(m.set_feature_enabled("np.pkg", "settings", true));
    std::string error;
    // The player's own choice, loading off: the original disc loader, nothing in the loading plan.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay(dir / "disc.iso", nullptr, &error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kestrivel: title netplay loading = original disc loader\n"),
              std::string::npos);
    EXPECT_EQ(psx_mod_netplay_loading(), 0);
    const std::string off_fp = mod_runtime_session_plan_fp();
    EXPECT_FALSE(off_fp.empty());
    EXPECT_FALSE(state().manager.feature_enabled("np.pkg", "settings"));
    mod_runtime_end_netplay();
    EXPECT_TRUE(state().manager.feature_enabled("np.pkg", "settings"));

    // Loading on needs its native plugin registered.
    ASSERT_TRUE(state().manager.set_feature_enabled("np.load", "resident", true));
    EXPECT_FALSE(mod_runtime_commit_netplay(dir / "disc.iso", nullptr, &error));
    EXPECT_EQ(error, "Title loading option must resolve to its native plugin");
    mod_register_activation_plugin("np.loader", loader);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay(dir / "disc.iso", nullptr, &error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kestrivel: title netplay loading = resident assets\n"),
              std::string::npos);
    EXPECT_EQ(psx_mod_netplay_loading(), 1);
    const std::string on_fp = mod_runtime_session_plan_fp();
    EXPECT_NE(on_fp, off_fp);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    mod_runtime_end_netplay();

    // The host's offer: exactly the loading feature with the host's fingerprint, or no package at all.
    struct Case {
        PsxLobbyMatchCaps caps;
        bool ok;
        const char* message;
        int loading;
    };
    PsxLobbyMatchCaps none{};
    none.valid = 1;
    const Case cases[] = {
        {offer_loading("resident,extra", on_fp), false, "Unsupported mod in the title netplay loading plan", 0},
        {offer_loading("resident", off_fp), false, "Title loading option differs from the host's verified plan", 0},
        {offer_loading("resident", on_fp), true, "", 1},
        {none, true, "", 0},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_EQ(mod_runtime_commit_netplay(dir / "disc.iso", &c.caps, &error), c.ok) << c.message;
        EXPECT_EQ(error, c.message);
        if (c.ok) {
            EXPECT_EQ(psx_mod_netplay_loading(), c.loading) << c.message;
        }
        mod_runtime_end_netplay();
    }
    // The player's catalog is the one from before the sessions.
    EXPECT_TRUE(state().manager.feature_enabled("np.load", "resident"));
    EXPECT_TRUE(state().manager.feature_enabled("np.pkg", "settings"));
}

}  // namespace
}  // namespace KestrivelV4
