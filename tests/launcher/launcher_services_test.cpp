// The launcher's small services: its command-line options, the game version text and the mod
// text-path registrations.
#include "launcher/launcher_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct CliCase {
    std::vector<std::string> args;
    int choice;
    std::vector<std::string> left;
};

TEST(LauncherCli, RemovesItsOptionsUpToTheSeparator) {
    const CliCase cases[] = {
        {{"prog", "--launcher", "game.cue", "--no-launcher", "--", "--launcher"},
         2,
         {"prog", "game.cue", "--", "--launcher"}},
        {{"prog", "--skip-launcher", "--launcher"}, 1, {"prog"}},
        {{"prog", "game.cue"}, 0, {"prog", "game.cue"}},
        {{"prog"}, 0, {"prog"}},
    };
    for (const CliCase& c : cases) {
        std::vector<char*> argv;
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int argc = int(c.args.size());
        EXPECT_EQ(dravik_launcher_parse_cli_args(&argc, argv.data()), c.choice) << c.args[1 % c.args.size()];
        ASSERT_EQ(argc, int(c.left.size()));
        for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.left[i]);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

TEST(LauncherCli, RefusesBadVectorsUnchanged) {
    EXPECT_EQ(dravik_launcher_parse_cli_args(nullptr, nullptr), 0);
    char prog[] = "prog", flag[] = "--launcher";
    char* argv[] = {prog, flag, nullptr, nullptr};
    int argc = 3;  // a null argument inside the count
    EXPECT_EQ(dravik_launcher_parse_cli_args(&argc, argv), 0);
    EXPECT_EQ(argc, 3);
    EXPECT_EQ(argv[1], flag);
}

TEST(LauncherCli, SkipRule) {
    EXPECT_EQ(dravik_launcher_cli_should_skip(1, 1), 0);
    EXPECT_EQ(dravik_launcher_cli_should_skip(0, 1), 1);
    EXPECT_EQ(dravik_launcher_cli_should_skip(2, 0), 1);
    EXPECT_EQ(dravik_launcher_cli_should_skip(0, 0), 0);
}

TEST(LauncherServices, GameVersionIsCut) {
    dravik_launcher_set_game_version(std::string(200, 'v').c_str());
    EXPECT_EQ(std::strlen(dravik_launcher_get_game_version()), 127u);
    dravik_launcher_set_game_version(nullptr);
    EXPECT_STREQ(dravik_launcher_get_game_version(), "");
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    EXPECT_STREQ(launcher_i18n_language(), "en");
}

DravikLauncherCModTextPath text_path(const char* description, std::vector<const char*> patterns, int count) {
    DravikLauncherCModTextPath d{};
    std::strcpy(d.description, description);
    d.pattern_count = count;
    for (size_t i = 0; i < patterns.size(); ++i) std::strcpy(d.patterns[i], patterns[i]);
    return d;
}

TEST(LauncherServices, ModTextPathRegistrations) {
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
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, "pkg", "", "opt", &later), 1);
    DravikLauncherCModTextPath out;
    ASSERT_EQ(dravik_launcher_get_mod_text_path_v1(provider, "pkg", nullptr, "opt", &out), 1);
    EXPECT_STREQ(out.description, "Later");
    EXPECT_EQ(out.pattern_count, 2);

    dravik_launcher_unregister_mod_text_paths(provider);
    EXPECT_EQ(dravik_launcher_get_mod_text_path_v1(provider, "pkg", nullptr, "opt", &out), 0);
    EXPECT_EQ(out.pattern_count, 0);
    EXPECT_EQ(dravik_launcher_register_mod_text_path_v1(provider, "pkg", nullptr, "opt", nullptr), 1);
}

}  // namespace
