// The title-profile registry in-process: the answers without a profile, then the registration rules
// (every refusal leaves the registry as it was).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_netplay.h"

namespace {

// Checks the process-wide registry of netplay profiles by calling its functions in a child process
// and comparing their answers. The calls made with nothing registered come first, since a
// registration cannot be taken back. A table of cases then edits one zeroed profile with an id and
// a version at a time, so a refusal comes from that case's edit, and the count is compared after
// each attempt. The last part uses the profile accepted first to check repeated registration, the
// session id and the options identity.
PSXModNetplayProfile base(const char* id) {
    PSXModNetplayProfile p{};
    p.id = id;
    p.version = "1.0";
    return p;
}

// A registered profile stays for the process: the rules run in a child process, so that every run of
// the case starts without one.
void answers_then_registration_rules() {
    // 64 hex digits and the terminator.
    char out[65];
    const std::string upper(64, 'A');
    EXPECT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
    EXPECT_EQ(std::string(out), std::string(64, 'a'));
    // One digit short is refused; the next call has the full length but a character that is not
    // hex.
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(63, 'a').c_str(), out), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity((std::string(63, 'a') + "g").c_str(), out), 0);
    // Null means no content identity, which is a success with an empty result and not an error.
    EXPECT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    EXPECT_STREQ(out, "");
    // With no profile the session id passes through unchanged; the same call is made again after
    // registration and must then differ.
    EXPECT_EQ(psx_mod_netplay_session_id(0x1234u), 0x1234u);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    EXPECT_STREQ(psx_mod_netplay_version("game-1"), "game-1");
    // The text is well formed, so the 0 comes from there being no profile to attach it to.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'b').c_str()), 0);

    using Edit = void (*)(PSXModNetplayProfile&);
    // The edit is a plain function pointer, so the lambdas cannot capture anything.
    struct Case {
        const char* name;
        Edit edit;
        int answer;
    };
    // Static, so that a lambda can use it without a capture and the profile's pointer to its text
    // stays valid.
    static const std::string v64(64, 'v');
    const std::vector<Case> cases = {
        {"empty id", [](PSXModNetplayProfile& p) { p.id = ""; }, 0},
        {"empty version", [](PSXModNetplayProfile& p) { p.version = ""; }, 0},
        {"version of 64", [](PSXModNetplayProfile& p) { p.version = v64.c_str(); }, 0},
        {"aspects 8", [](PSXModNetplayProfile& p) { p.aspects = 8; }, 0},
        {"empty renderer plugin", [](PSXModNetplayProfile& p) { p.renderer_plugin = ""; }, 0},
        {"settings package alone", [](PSXModNetplayProfile& p) { p.settings_package = "s"; }, 0},
        {"empty settings package",
         [](PSXModNetplayProfile& p) {
             // Empty is not the same as unset: the feature is given, so the empty package name is
             // the only thing wrong.
             p.settings_package = "";
             p.settings_feature = "f";
         },
         0},
        {"renderer option without value",
         [](PSXModNetplayProfile& p) {
             // Complete apart from renderer_option_value; the accepted "renderer option" case adds
             // just that.
             p.renderer_plugin = "r";
             p.settings_package = "s";
             p.settings_feature = "f";
             p.renderer_option = "o";
         },
         0},
        {"renderer option without renderer plugin",
         [](PSXModNetplayProfile& p) {
             p.settings_package = "s";
             p.settings_feature = "f";
             p.renderer_option = "o";
             p.renderer_option_value = "v";
         },
         0},
        {"minimum without maximum", [](PSXModNetplayProfile& p) { p.min_players = 2; }, 0},
        {"nine players", [](PSXModNetplayProfile& p) { p.max_players = 9; }, 0},
        {"opt-in without settings", [](PSXModNetplayProfile& p) { p.opt_in = 1; }, 0},
        {"player-count option with two players",
         [](PSXModNetplayProfile& p) {
             // Two players leave no count to choose. The same profile with max_players = 3 is
             // accepted further down.
             p.settings_package = "s";
             p.settings_feature = "f";
             p.max_players = 2;
             p.player_count_option = "players";
         },
         0},
        {"player-count option without settings",
         [](PSXModNetplayProfile& p) {
             // Three players would do, so the missing settings package and feature are what is
             // refused.
             p.max_players = 3;
             p.player_count_option = "players";
         },
         0},
        {"loading with a settings package",
         [](PSXModNetplayProfile& p) {
             // The loading fields are complete, and without the settings pair they are accepted
             // below; the two groups exclude each other.
             p.settings_package = "s";
             p.settings_feature = "f";
             p.loading_package = "l";
             p.loading_feature = "f";
             p.loading_plugin = "n";
         },
         0},
        {"loading without its plugin",
         [](PSXModNetplayProfile& p) {
             p.loading_package = "l";
             p.loading_feature = "f";
         },
         0},
        {"loading feature without package", [](PSXModNetplayProfile& p) { p.loading_feature = "f"; }, 0},
        {"player-count option with three players",
         [](PSXModNetplayProfile& p) {
             // The first case to be accepted, number 17 counting from 0, which makes "case.17" the
             // title profile for the checks after the loop.
             p.settings_package = "s";
             p.settings_feature = "f";
             p.max_players = 3;
             p.player_count_option = "players";
         },
         1},
        {"loading profile",
         [](PSXModNetplayProfile& p) {
             p.loading_package = "l";
             p.loading_feature = "f";
             p.loading_plugin = "n";
         },
         1},
        {"renderer option",
         [](PSXModNetplayProfile& p) {
             p.renderer_plugin = "r";
             p.settings_package = "s";
             p.settings_feature = "f";
             p.renderer_option = "o";
             p.renderer_option_value = "v";
         },
         1},
    };
    // Static and sized in advance because the records must keep their addresses and point into the
    // id strings. Growing either vector would move its elements and leave those pointers dangling.
    static std::vector<PSXModNetplayProfile> records(cases.size());
    static std::vector<std::string> ids(cases.size());
    unsigned count = 0;
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        ids[i] = "case." + std::to_string(i);
        records[i] = base(ids[i].c_str());
        cases[i].edit(records[i]);
        EXPECT_EQ(psx_mod_register_netplay_profile(&records[i]), cases[i].answer) << cases[i].name;
        // The answer is 0 or 1 and so doubles as the step of the count, which ends at 3.
        count += unsigned(cases[i].answer);
        EXPECT_EQ(psx_mod_netplay_profile_count(), count) << cases[i].name;
    }
    // The first accepted profile is the title profile; another record with its id is refused.
    const PSXModNetplayProfile* title = psx_mod_netplay_profile();
    ASSERT_NE(title, nullptr);
    static PSXModNetplayProfile twin;
    // Same id and contents at another address: the registry tells records apart by address, so the
    // copy is refused while the original may be registered again without being counted twice.
    twin = *title;
    EXPECT_EQ(psx_mod_register_netplay_profile(&twin), 0);
    EXPECT_EQ(psx_mod_register_netplay_profile(title), 1);
    EXPECT_EQ(psx_mod_netplay_profile_count(), count);
    EXPECT_NE(psx_mod_netplay_session_id(0x1234u), 0x1234u);
    // Options identity: only for a profile with settings, 64 hex digits, folded to lower case.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'B').c_str()), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(63, 'b').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
    char with_options[65], without[65];
    // Computed after the two refused calls above. Had either of them cleared the stored identity,
    // this result would equal the one without options and the comparison below would fail.
    EXPECT_EQ(psx_mod_netplay_content_identity("", with_options), 1);
    // An empty string clears the options identity and counts as success, unlike null.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_content_identity("", without), 1);
    EXPECT_STRNE(with_options, without);
    // Even with no content and no options, the profile alone yields a full 64-digit identity.
    EXPECT_EQ(std::strlen(without), 64u);
}

TEST(NetplayProfiles, AnswersWithoutAProfileThenRegistrationRules) {
    // In this style the child starts the test program afresh and runs only this test, so it
    // inherits no registry state from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations in the child do not reach the parent by themselves, so they are passed
    // on as exit code 1.
    EXPECT_EXIT(
        {
            answers_then_registration_rules();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
