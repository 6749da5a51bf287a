// Match capabilities from the launcher settings and the offered-package check against a fake
// provider table.
#include "netplay/lobby/lobby_local_caps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/state/host_state.h"
#include "launcher/contracts/launcher_netplay_choices.h"

namespace {

// Checks how launcher settings and host globals become the capabilities of a match, and how a
// package offered by a peer is judged against the installed ones. The first two tests set globals
// and read the returned caps. The others go through FakeProvider, whose table of function pointers
// stands in for the mod provider. Its value_length is static and shared, so a test that reads
// options sets it first.
TEST(LauncherLobbyCaps, LimitsAndAspect) {
    struct Case {
        // Delay is held to 2..20 and prediction to 2..16: 0 and 1 rise to 2 and 2, 30 and 40 fall
        // to 20 and 16, and 7 and 9 pass unchanged.
        int delay, prediction, want_delay, want_prediction;
    } const cases[] = {{0, 1, 2, 2}, {30, 40, 20, 16}, {7, 9, 7, 9}};
    DravikLauncherCSettings s{};
    s.display_aspect = 2;
    s.turbo_loads = 1;
    s.multitap_analog = 1;
    for (const Case& c : cases) {
        g_lnch_lobby_input_delay = c.delay;
        g_lnch_lobby_input_prediction = c.prediction;
        const PsxLobbyMatchCaps caps = zq_netplay_caps_from_settings(&s);
        EXPECT_EQ(caps.input_delay, c.want_delay) << c.delay;
        EXPECT_EQ(caps.input_prediction, c.want_prediction) << c.prediction;
        // No title netplay profile in this build: the settings' aspect stays.
        EXPECT_EQ(caps.aspect_num, 21);
        EXPECT_EQ(caps.aspect_den, 9);
        EXPECT_EQ(caps.valid, 1);
        EXPECT_EQ(caps.turbo_loads, 1);
        // Left at zero in the settings, so it shows that the flags are carried over one by one.
        EXPECT_EQ(caps.auto_skip_fmv, 0);
        EXPECT_EQ(caps.multitap_analog, 1);
    }
    // Without settings the aspect falls back to 4:3, and rollback still follows its global.
    const PsxLobbyMatchCaps plain = zq_netplay_caps_from_settings(nullptr);
    EXPECT_EQ(plain.aspect_num, 4);
    EXPECT_EQ(plain.aspect_den, 3);
    EXPECT_EQ(plain.rollback, g_lnch_rollback ? 1 : 0);
}

// A guest boots the host's way: the caps carry how the host's own console boots.
TEST(LauncherLobbyCaps, TheHostsBoot) {
    // g_run is shared by the whole process. The checks below do not end the test when they fail,
    // so the copy is always put back.
    const HostRunState kept = g_run;
    for (const bool hle : {false, true})
        for (const bool fast : {false, true}) {
            g_run.bios_hle = hle;
            g_run.fast_boot = fast;
            // No settings are passed, so both boot flags can only come from g_run.
            const PsxLobbyMatchCaps caps = zq_netplay_caps_from_settings(nullptr);
            EXPECT_EQ(caps.bios_hle, hle ? 1 : 0) << hle << fast;
            EXPECT_EQ(caps.fast_boot, fast ? 1 : 0) << hle << fast;
        }
    g_run = kept;
}

// One package "pack" at 1.3 (selected) with 1.2 installed too, and one whose image does not match.
struct FakeProvider {
    // The functions are static because the table holds plain function pointers. They ignore the
    // context argument.
    static int package_count(void*) { return 2; }
    static int package_get(void*, int i, DravikLauncherCModPackage* out) {
        if (i < 0 || i > 1) return 0;
        std::snprintf(out->id, sizeof out->id, "%s", i == 0 ? "pack" : "odd");
        std::snprintf(out->version, sizeof out->version, "1.3");
        std::snprintf(out->name, sizeof out->name, "Pack");
        // Only the second package, "odd", carries the warning that makes it unusable.
        out->warning = i == 1;
        return 1;
    }
    static int version_count(void*, const char* id) { return std::strcmp(id, "pack") == 0 ? 2 : 1; }
    static int version_get(void*, const char* id, int i, DravikLauncherCModVersion* out) {
        std::snprintf(out->version, sizeof out->version, "%s", i == 0 ? "1.3" : "1.2");
        out->selected = i == 0;
        // A package other than "pack" has version 1.3 alone, so index 1 is refused for it.
        return std::strcmp(id, "pack") == 0 || i == 0;
    }
    // Three options with values of the given length.
    static inline size_t value_length = 10;
    static int option_get(void*, const char*, const char*, int i, DravikLauncherCModOption* out) {
        std::snprintf(out->key, sizeof out->key, "k%d", i);
        // snprintf cuts the value to the field, so value_length may exceed what fits.
        std::snprintf(out->value, sizeof out->value, "%s", std::string(value_length, 'v').c_str());
        return 1;
    }
    DravikLauncherCModProvider table{};
    FakeProvider() {
        // Five entries are set. The others stay null from the table's initializer.
        table.package_count = package_count;
        table.package_get = package_get;
        table.version_count = version_count;
        table.version_get = version_get;
        table.feature_option_get = option_get;
    }
};

TEST(LauncherLobbyCaps, OfferedPackages) {
    FakeProvider fake;
    struct Case {
        const char* id;
        const char* ver;
        int usable;
        const char* reason;
    } const cases[] = {
        {"pack", "1.2", 1, ""},
        {"pack", "1.3", 1, ""},
        {"pack", "", 1, ""},
        {"pack", "1.1", 0, "version mismatch"},
        {"gone", "1.0", 0, "not installed"},
        {"odd", "1.3", 0, "does not match your game image"},
        {"", "1.0", 0, ""},
    };
    // An offer without a version accepts the installed package, and any installed version will do,
    // selected or not. "odd" is found at 1.3 but fails on its warning.
    for (const Case& c : cases) {
        PsxLobbyModPkg pkg{};
        std::snprintf(pkg.id, sizeof pkg.id, "%s", c.id);
        std::snprintf(pkg.ver, sizeof pkg.ver, "%s", c.ver);
        // Starts as "x", so an empty reason proves that the call cleared the buffer.
        char reason[64] = "x";
        EXPECT_EQ(launcher_mod_pkg_usable(&fake.table, &pkg, reason, sizeof reason), c.usable) << c.id << c.ver;
        EXPECT_STREQ(reason, c.reason) << c.id << c.ver;
    }
    char cut[8];
    PsxLobbyModPkg gone{};
    std::snprintf(gone.id, sizeof gone.id, "gone");
    EXPECT_EQ(launcher_mod_pkg_usable(&fake.table, &gone, cut, sizeof cut), 0);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(cut, "not ins");
    // The runtime offers no provider in this build.
    EXPECT_EQ(zq_mod_pkg_installed(&gone, cut, sizeof cut), 0);
    EXPECT_EQ(zq_mod_package_get_by_id("psx.runtime.settings", nullptr), 0);

    DravikLauncherCModPackage package{};
    ASSERT_EQ(launcher_mod_package_by_id(&fake.table, "pack", &package), 1);
    package.removable = 1;
    PsxLobbyModPkg pkg;
    // The result is 0, yet the version has been filled in.
    EXPECT_EQ(zq_fill_lobby_mod_pkg_from_package(&pkg, package), 0);
    EXPECT_STREQ(pkg.ver, "1.3");
}

// The options follow the feature's id as "=key~value", joined by "+". The text is extended only if
// the whole list fits.
TEST(LauncherLobbyCaps, FeatureOptionsAllOrNone) {
    FakeProvider fake;
    DravikLauncherCModFeature feature{};
    std::snprintf(feature.id, sizeof feature.id, "feat");
    feature.option_count = 3;
    char text[384] = "feat";
    FakeProvider::value_length = 10;
    zq_append_feature_options(text, &fake.table, feature);
    const std::string ten(10, 'v');
    EXPECT_EQ(std::string(text), "feat=k0~" + ten + "+k1~" + ten + "+k2~" + ten);

    // Values that pass 384 characters on the third option: nothing is added.
    FakeProvider::value_length = 127;
    // The id and two options take 4 + 131 + 131 = 266 characters. The third would make 397, so the
    // first two must not stay behind either.
    std::snprintf(text, sizeof text, "feat");
    zq_append_feature_options(text, &fake.table, feature);
    EXPECT_STREQ(text, "feat");
    // With no options not even the "=" is added.
    feature.option_count = 0;
    zq_append_feature_options(text, &fake.table, feature);
    EXPECT_STREQ(text, "feat");
}

}  // namespace
