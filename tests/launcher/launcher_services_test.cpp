// The launcher's small services: its command-line options, the game version text, the mod
// text-path registrations and which mod features and packages the lists show.
#include "launcher/launcher_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/contracts/launcher_mod_provider.h"
#include "launcher/ui/mod_pages.h"
#include "launcher/ui/settings_ui.h"

namespace {

// Calls the launcher's C functions directly, with tables of inputs and expected results, and opens
// no window. The option parser edits argc and argv in place, so its tests check both the returned
// choice and the arguments left behind. The version text and the text-path registrations outlast a
// call, so their tests store a value, read it back and then clear it. The mod list test asks
// through a provider whose callbacks read one static feature list, which has to be filled before
// the queries.
struct CliCase {
    std::vector<std::string> args;
    int choice;
    std::vector<std::string> left;
};

TEST(LauncherCli, RemovesItsOptionsUpToTheSeparator) {
    // Where a row has two options before the separator, the later one decides: --launcher then
    // --no-launcher gives 2, --skip-launcher then --launcher gives 1. The --launcher after "--"
    // belongs to the program's other arguments and stays, as does "--" itself.
    const CliCase cases[] = {
        {{"prog", "--launcher", "game.cue", "--no-launcher", "--", "--launcher"},
         2,
         {"prog", "game.cue", "--", "--launcher"}},
        {{"prog", "--skip-launcher", "--launcher"}, 1, {"prog"}},
        {{"prog", "game.cue"}, 0, {"prog", "game.cue"}},
        {{"prog"}, 0, {"prog"}},
    };
    for (const CliCase& c : cases) {
        // The pointers borrow the strings of c.args. A new vector is built for each case because
        // the parser rearranges it.
        std::vector<char*> argv;
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int argc = int(c.args.size());
        // The modulo picks the first argument after the program name, or the name itself when it
        // stands alone (1 % 1 = 0).
        EXPECT_EQ(dravik_launcher_parse_cli_args(&argc, argv.data()), c.choice) << c.args[1 % c.args.size()];
        // Fatal on a mismatch, since the loop below indexes c.left by argc.
        ASSERT_EQ(argc, int(c.left.size()));
        for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.left[i]);
        // The terminator has to move down with the arguments: in the first row argc falls from 6
        // to 4, so argv[4] must be null.
        EXPECT_EQ(argv[argc], nullptr);
    }
}

TEST(LauncherCli, RefusesBadVectorsUnchanged) {
    EXPECT_EQ(dravik_launcher_parse_cli_args(nullptr, nullptr), 0);
    char prog[] = "prog", flag[] = "--launcher";
    char* argv[] = {prog, flag, nullptr, nullptr};
    int argc = 3;  // a null argument inside the count
    // The valid --launcher stands before the hole, yet the result is 0 and argv[1] keeps its
    // place. A parser that removed options while still walking the vector would fail here.
    EXPECT_EQ(dravik_launcher_parse_cli_args(&argc, argv), 0);
    EXPECT_EQ(argc, 3);
    EXPECT_EQ(argv[1], flag);
}

TEST(LauncherCli, SkipRule) {
    // A first argument of 1 or 2 decides alone, whatever the second says; with 0 the second
    // argument is the answer.
    EXPECT_EQ(dravik_launcher_cli_should_skip(1, 1), 0);
    EXPECT_EQ(dravik_launcher_cli_should_skip(0, 1), 1);
    EXPECT_EQ(dravik_launcher_cli_should_skip(2, 0), 1);
    EXPECT_EQ(dravik_launcher_cli_should_skip(0, 0), 0);
}

TEST(LauncherServices, GameVersionIsCut) {
    dravik_launcher_set_game_version(std::string(200, 'v').c_str());
    EXPECT_EQ(std::strlen(dravik_launcher_get_game_version()), 127u);
    // Null clears the text instead of leaving the 127 characters stored before.
    dravik_launcher_set_game_version(nullptr);
    EXPECT_STREQ(dravik_launcher_get_game_version(), "");
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    EXPECT_STREQ(launcher_i18n_language(), "en");
}

// The count is passed apart from the patterns so that a test can claim more than it fills in, as
// too_many does with 9 against one. Descriptions and patterns must fit the fixed arrays they are
// copied into.
DravikLauncherCModTextPath text_path(const char* description, std::vector<const char*> patterns, int count) {
    DravikLauncherCModTextPath d{};
    std::strcpy(d.description, description);
    d.pattern_count = count;
    for (size_t i = 0; i < patterns.size(); ++i) std::strcpy(d.patterns[i], patterns[i]);
    return d;
}

TEST(LauncherServices, ModTextPathRegistrations) {
    // No object lives at this address: the provider serves purely as a key, and the registry must
    // not read through it.
    const auto* provider = reinterpret_cast<const DravikLauncherCModProvider*>(0x1000);
    const DravikLauncherCModTextPath bin = text_path("Binary", {"*.bin"}, 1);
    const DravikLauncherCModTextPath too_many = text_path("x", {"*.a"}, 9);
    const DravikLauncherCModTextPath empty_second = text_path("x", {"*.a", ""}, 2);
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, "pkg", nullptr, "opt", &too_many), 0);
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, "pkg", nullptr, "opt", &empty_second), 0);
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, "", nullptr, "opt", &bin), 0);
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, std::string(96, 'p').c_str(), nullptr, "opt", &bin),
              0);

    const DravikLauncherCModTextPath later = text_path("Later", {"*.cue", "*.bin"}, 2);
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, "pkg", nullptr, "opt", &bin), 1);
    // A null and an empty third argument name the same entry, so this replaces the "Binary"
    // registration instead of adding a second one.
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, "pkg", "", "opt", &later), 1);
    DravikLauncherCModTextPath out;
    ASSERT_EQ(dravik_launcher_get_mod_text_path_v1(provider, "pkg", nullptr, "opt", &out), 1);
    EXPECT_STREQ(out.description, "Later");
    EXPECT_EQ(out.pattern_count, 2);

    dravik_launcher_unregister_mod_text_paths(provider);
    EXPECT_EQ(dravik_launcher_get_mod_text_path_v1(provider, "pkg", nullptr, "opt", &out), 0);
    // out still held the count 2 from the lookup before, so a failed lookup has to reset it.
    EXPECT_EQ(out.pattern_count, 0);
    // A null description is accepted even when the key has no registration left.
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, "pkg", nullptr, "opt", nullptr), 1);
}

// A provider over a fixed feature list.
struct FeatureList {
    // Static because the callbacks below are lambdas without captures, as C function pointers
    // require, and so cannot reach an instance. The list is shared by every FeatureList; a test
    // clears it first.
    static inline std::vector<DravikLauncherCModFeature> features;
    static DravikLauncherCModFeature make(const char* package, bool hidden, bool enabled) {
        DravikLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
        // The id comes from the list's present size, so a feature must be pushed before the next
        // is made, or two get the same id.
        std::snprintf(f.id, sizeof f.id, "f%zu", features.size());
        f.hidden = hidden;
        f.enabled = enabled;
        return f;
    }
    DravikLauncherCModProvider provider{};
    FeatureList() {
        provider.feature_count = [](void*) { return static_cast<int32_t>(features.size()); };
        provider.feature_get = [](void*, int32_t i, DravikLauncherCModFeature* out) {
            if (i < 0 || i >= static_cast<int32_t>(features.size())) return 0;
            *out = features[size_t(i)];
            return 1;
        };
    }
};

TEST(LauncherModVisibility, HiddenFeaturesAndTheirPackages) {
    FeatureList list;
    FeatureList::features.clear();
    // The last row is neither hidden nor concealed and still stays off the list in both modes: its
    // package id alone keeps it out.
    const struct {
        const char* package;
        bool hidden, enabled;
        int concealed_when_hiding, listed_when_hiding, listed_when_shown;
    } cases[] = {
        {"a", false, false, 0, 1, 1},
        {"a", true, true, 1, 0, 1},  // a hidden feature shows while enabled, unless hiding is on
        {"dev", true, false, 1, 0, 0},
        {"psx.runtime.settings", false, true, 0, 0, 0},
    };
    for (const auto& c : cases) FeatureList::features.push_back(FeatureList::make(c.package, c.hidden, c.enabled));
    DravikLauncherCModProvider& p = list.provider;
    for (const uint32_t hide : {1u, 0u}) {
        p.hide_hidden_features = hide;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto& f = FeatureList::features[i];
            EXPECT_EQ(launcher_mod_feature_concealed(&p, f), hide ? cases[i].concealed_when_hiding : 0) << i;
            EXPECT_EQ(launcher_mod_feature_listed(&p, f),
                      hide ? cases[i].listed_when_hiding : cases[i].listed_when_shown)
                << i << " hide " << hide;
        }
    }
    p.hide_hidden_features = 1;
    EXPECT_EQ(launcher_mod_listed_feature_count(&p), 1);
    p.hide_hidden_features = 0;
    EXPECT_EQ(launcher_mod_listed_feature_count(&p), 2);
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
    DravikLauncherCModProvider bare{};
    EXPECT_EQ(launcher_mod_listed_feature_count(&bare), 0);

    // A package whose only features are hidden leaves the package list while hiding is on.
    DravikLauncherCModPackage dev{}, none{};
    std::snprintf(dev.id, sizeof dev.id, "dev");
    std::snprintf(none.id, sizeof none.id, "none");
    p.hide_hidden_features = 1;
    EXPECT_EQ(launcher_mod_package_listed(&p, &dev), 0);
    EXPECT_EQ(launcher_mod_package_listed(&p, &none), 1);  // no features at all
    p.hide_hidden_features = 0;
    // Listed although its one feature is not (listed_when_shown is 0 for "dev"): the package list
    // goes by concealment, not by whether a feature row would show.
    EXPECT_EQ(launcher_mod_package_listed(&p, &dev), 1);
}

}  // namespace
