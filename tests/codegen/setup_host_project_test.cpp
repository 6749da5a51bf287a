// The project and its build paths, the preflight, the loop-breaker note, the launcher's slots and
// the product's command line when the start is forwarded.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_entry.h"
#include "codegen/setup_host_state.h"
#include "codegen/toolchain_install.h"
#include "setup_host_fixture.h"

namespace fs = std::filesystem;
using shtest::make_project;
using shtest::ProjectLayout;

using SetupProject = shtest::SetupHostTest;

TEST_F(SetupProject, DiscoveryFromTheEnvironmentAndTheCurrentFolder) {
    const fs::path project = make_project(tmp / "games/dune");
    // The project exists by now, but no variable names it and the current folder does not lie
    // below it, so the search fails and the root stays empty.
    EXPECT_EQ(discover_project_root(), 0);
    EXPECT_STREQ(g_project_root, "");

    set_env("DUNELIGHT_PROJECT_ROOT", project);
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(fs::path(g_project_root), project);

    // A variable naming a folder without the recompiler script is passed over.
    set_env("DUNELIGHT_PROJECT_ROOT", tmp / "games");
    fs::create_directories(project / "a/b/c");
    // The variable now names the parent of the project, and the search does not go down from
    // there. The project is found by walking up three folders from a/b/c instead.
    ASSERT_EQ(::chdir((project / "a/b/c").c_str()), 0);
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(fs::path(g_project_root), project);

    // Beside a releases folder, src/current is the project.
    const fs::path current = make_project(tmp / "port/src/current");
    fs::create_directories(tmp / "port/releases/v1/bin");
    // From bin the search climbs to the folder that holds releases and takes src/current beside
    // it; starting at releases itself works too. The games folder has no such pair, so it gives 0.
    EXPECT_EQ(try_vennick_src_current((tmp / "port/releases/v1/bin").c_str()), 1);
    EXPECT_EQ(fs::path(g_project_root), current);
    EXPECT_EQ(try_vennick_src_current((tmp / "port/releases").c_str()), 1);
    EXPECT_EQ(try_vennick_src_current((tmp / "games").c_str()), 0);

    // Only ten folders are walked up.
    fs::create_directories(project / "1/2/3/4/5/6/7/8/9/10");
    // The start counts as the first folder. From 9 the project is the tenth and is found; from 10
    // it would be the eleventh, so the walk ends one short.
    EXPECT_EQ(walk_up_for_project_root((project / "1/2/3/4/5/6/7/8/9").c_str()), 1);
    EXPECT_EQ(walk_up_for_project_root((project / "1/2/3/4/5/6/7/8/9/10").c_str()), 0);
}

TEST_F(SetupProject, PreflightRefusesTemporaryAndReadOnlyFolders) {
    char message[640];
    set_project_root(tmp / "tmp/unpacked/game");
    EXPECT_EQ(host_preflight_project_root(message, sizeof message), 0);
    EXPECT_EQ(std::string(message),
              "This game is running from a temporary folder (" + (tmp / "tmp/unpacked/game").string() +
                  "), usually because the downloaded ZIP was opened without extracting it. Extract the whole ZIP to a "
                  "normal folder, then run the game from there.");

    // A folder that merely begins with the same letters is not inside it.
    set_project_root(tmp / "tmpgame");
    EXPECT_EQ(host_preflight_project_root(message, sizeof message), 1);
    // The check tries the folder with a probe file and must leave nothing behind in one it
    // accepts.
    EXPECT_FALSE(fs::exists(tmp / "tmpgame/.kestrivel_write_probe"));

    // Files cannot be created under /proc even by root, so the refusal does not depend on the user
    // who runs the tests.
    std::snprintf(g_project_root, sizeof g_project_root, "/proc/self");
    EXPECT_EQ(host_preflight_project_root(message, sizeof message), 0);
    EXPECT_STREQ(message,
                 "The install folder is not writable: /proc/self. Move the game folder somewhere writable (e.g. your "
                 "user folder) or fix its permissions, then retry.");
}

TEST_F(SetupProject, BuildPaths) {
    const fs::path project = tmp / "project";
    set_project_root(project);
    // The rows show the order of choice: build-release before build, build before build-ci, and
    // build-release when none exists. A published name replaces dunelight once trailing blanks and
    // line ends are cut; an empty one, or one with a path in it such as ../escape, is passed over.
    // A folder from the variable is used though it lies outside the project.
    struct Case {
        std::vector<const char*> folders;
        const char* env;
        const char* published;
        fs::path exe;
    } cases[] = {
        {{}, nullptr, nullptr, project / "build-release/dunelight"},
        {{"build-ci"}, nullptr, nullptr, project / "build-ci/dunelight"},
        {{"build-ci", "build"}, nullptr, nullptr, project / "build/dunelight"},
        {{"build", "build-release"}, nullptr, "renamed \r\n", project / "build-release/renamed"},
        {{"build-release"}, nullptr, "../escape", project / "build-release/dunelight"},
        {{"build-release"}, nullptr, "", project / "build-release/dunelight"},
        {{}, "/elsewhere/out", nullptr, "/elsewhere/out/dunelight"},
    };
    for (const Case& c : cases) {
        // Each row starts from an empty project, since a build-release left by an earlier row
        // would win over the folders of this one.
        fs::remove_all(project);
        fs::create_directories(project);
        for (const char* f : c.folders) fs::create_directories(project / f);
        if (c.env) set_env("DUNELIGHT_BUILD_DIR", c.env);
        else ::unsetenv("DUNELIGHT_BUILD_DIR");
        if (c.published)
            testsupport::write_text(project / c.folders.back() / "kestrivel_exe_name-psx-runtime.txt", c.published);
        ASSERT_EQ(resolve_build_paths(), 1);
        EXPECT_EQ(fs::path(g_exe_path), c.exe);
    }
    // A path of 1,096 characters is too long to be accepted: the call returns 0 and leaves
    // g_build_dir empty, so no cut path remains for later steps.
    set_env("DUNELIGHT_BUILD_DIR", "/" + std::string(1095, 'b'));
    EXPECT_EQ(resolve_build_paths(), 0);
    EXPECT_STREQ(g_build_dir, "");
}

namespace {

// A negative age puts the stamp in the future: -600 gives one ten minutes ahead.
void write_stamp(const fs::path& project, long long seconds_ago) {
    testsupport::write_text(project / ".kestrivel_last_generate",
                            std::to_string(static_cast<long long>(std::time(nullptr)) - seconds_ago) + "\n");
}

}  // namespace

TEST_F(SetupProject, LoopBreakerNote) {
    const fs::path project = tmp / "project";
    set_project_root(project);
    // An expected note is this head, what is missing, the dispatch files present and then advice.
    // The BIOS advice belongs to game code without backends; when the dispatch file itself is
    // missing, alone or with the backends, the maintainer text follows.
    const std::string head = "A Generate completed here recently, yet the launcher still cannot find ";
    const std::string maintainer =
        ". Running Generate again will very likely loop — please report this to the port maintainer: the project's "
        "boot-EXE names disagree.";
    const std::string bios_advice =
        ". Running Generate again will very likely loop — Generate produced the game code but no BIOS backend, which "
        "normally means it had no retail BIOS to work from. Select the PlayStation BIOS dump this port requires "
        "(named in the README; it must be exactly 512 KB) in the launcher, then run Generate again.";
    // An age of 3600 seconds counts as recent, while 7 hours is too old and a stamp from the
    // future is ignored. A project with both kinds of source has nothing to warn of.
    struct Case {
        long long age;
        ProjectLayout layout;
        // Extra files for generated/. The note lists the *_dispatch.c names, so notes.txt does not
        // appear in it.
        std::vector<const char*> other_dispatch;
        std::string note;  // empty: none
    } cases[] = {
        {3600, {.bios_backends = true}, {},
         head + "generated/SLUS_977.12_dispatch.c. generated/ contains: no *_dispatch.c at all" + maintainer},
        {3600, {.bios_backends = true}, {"SLUS_000.01_dispatch.c", "SLUS_000.02_dispatch.c", "notes.txt"},
         head + "generated/SLUS_977.12_dispatch.c. generated/ contains: SLUS_000.01_dispatch.c, SLUS_000.02_dispatch.c" +
             maintainer},
        {3600, {.dispatch = true}, {},
         head + "the BIOS backends under kestrivel/generated/. generated/ contains: SLUS_977.12_dispatch.c" +
             bios_advice},
        {3600, {}, {},
         head + "generated/SLUS_977.12_dispatch.c and the BIOS backends under kestrivel/generated/. generated/ "
                "contains: no *_dispatch.c at all" +
             maintainer},
        {7 * 3600, {.bios_backends = true}, {}, ""},
        {-600, {.bios_backends = true}, {}, ""},
        {3600, {.dispatch = true, .bios_backends = true}, {}, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(project);
        make_project(project, c.layout);
        fs::create_directories(project / "generated");
        for (const char* name : c.other_dispatch) testsupport::write_text(project / "generated" / name, "");
        write_stamp(project, c.age);
        // The note is returned and also printed with a prefix, so stderr is captured around this
        // one call; with no note, nothing may be printed.
        testing::internal::CaptureStderr();
        const char* note = host_loop_breaker_note();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(note ? std::string(note) : std::string(), c.note) << c.age;
        EXPECT_EQ(err, c.note.empty() ? "" : "kestrivel-codegen: " + c.note + "\n");
    }
    testsupport::write_text(project / ".kestrivel_last_generate", "soon\n");
    EXPECT_EQ(host_loop_breaker_note(), nullptr);
    host_clear_generate_stamp();
    EXPECT_FALSE(fs::exists(project / ".kestrivel_last_generate"));
}

namespace {

// Its answer is not used here: the test compares its address to see which check the host keeps
// behind its own.
int launcher_check(const char*, DravikLauncherCDiscVerify*) { return 1; }

}  // namespace

TEST_F(SetupProject, LauncherSlotsWithAndWithoutABuildFolder) {
    const fs::path project = make_project(tmp / "project", {.game_toml = "[game]\ndiscs = [\"a.cue\", \"b.cue\"]\n"});
    set_env("DUNELIGHT_PROJECT_ROOT", project);
    // A stamp one minute old and no generated sources are what bring up the loop note, so both
    // must be in place before the apply call.
    write_stamp(project, 60);

    DravikLauncherCGameInfo info{};
    info.disc_verify = launcher_check;
    kestrivel_codegen_host_apply(&info, &kCodegenConfig);
    EXPECT_EQ(info.offer_setup, 1);
    EXPECT_EQ(info.setup_required, 1);
    EXPECT_EQ(info.setup_wizard_required, 1);
    EXPECT_EQ(info.offer_generate, 1);
    EXPECT_EQ(info.prepare_media_progress, host_prepare_generate);
    EXPECT_STREQ(info.prepare_title, "Generate BIOS + game C & rebuild");
    EXPECT_STREQ(info.prepare_status_text, "Generating BIOS + game sources…");
    EXPECT_STREQ(info.prepare_done_text, "Sources ready — building…");
    EXPECT_STREQ(info.prepare_media_label, "Generate & rebuild…");
    EXPECT_STREQ(info.prepare_media_note, g_loop_breaker_note);  // the note replaces the description
    EXPECT_EQ(info.toolchain_needed, 1);
    EXPECT_EQ(info.rebuild_game, host_rebuild_game);
    EXPECT_EQ(info.rebuild_after_prepare, 1);
    EXPECT_EQ(info.relaunch_after_build, 1);
    // These texts speak of scheduling and exiting because the launcher's rebuild is left to a
    // helper script that works after the exit.
    EXPECT_STREQ(info.rebuild_progress_text, "Scheduling rebuild…");
    EXPECT_STREQ(info.rebuild_exit_text, "Exiting for Windows rebuild — a console will finish the build…");
    EXPECT_EQ(info.pgo_optimize, host_pgo_optimize);
    EXPECT_STREQ(info.pgo_progress_text, "Scheduling FMV PGO optimize…");
    EXPECT_STREQ(info.pgo_exit_text, "Exiting for Windows PGO train + rebuild…");
    EXPECT_EQ(info.toolchain_is_ready, host_toolchain_is_ready);
    EXPECT_EQ(info.ensure_toolchain, host_ensure_toolchain_with_progress);
    EXPECT_EQ(info.toolchain_repair_note, host_toolchain_repair_note);
    EXPECT_EQ(info.toolchain_update_available, host_toolchain_update_available);
    EXPECT_EQ(info.persist_setup, host_persist_setup);
    EXPECT_EQ(info.persist_setup_user, nullptr);
    EXPECT_EQ(info.disc_count, 2);
    EXPECT_EQ(info.discs, g_disc_roster);
    EXPECT_EQ(info.persist_setup_discs, host_persist_setup_discs);
    EXPECT_EQ(info.disc_verify, host_disc_verify);
    EXPECT_EQ(g_inner_disc_verify, launcher_check);
    EXPECT_EQ(g_ready, 1);

    // A second fill keeps the launcher's own check wrapped once; present sources clear the stamp.
    make_project(project, {.dispatch = true, .bios_backends = true, .game_toml = "[game]\n"});
    // By now info.disc_verify holds host_disc_verify. Keeping that as the inner check would make
    // the host's check call itself, so g_inner_disc_verify must stay as it was.
    kestrivel_codegen_host_apply(&info, &kCodegenConfig);
    EXPECT_EQ(g_inner_disc_verify, launcher_check);
    EXPECT_EQ(info.setup_required, 1);  // nothing clears what an earlier fill set
    EXPECT_FALSE(fs::exists(project / ".kestrivel_last_generate"));

    // Without a build folder: the manual texts, and neither rebuild nor toolchain slots.
    set_env("DUNELIGHT_BUILD_DIR", "/" + std::string(1095, 'b'));
    // A fresh record, because a fill leaves earlier values in place and the slots set above would
    // hide what this one does not set.
    DravikLauncherCGameInfo manual{};
    kestrivel_codegen_host_apply(&manual, &kCodegenConfig);
    EXPECT_EQ(manual.setup_required, 0);
    EXPECT_STREQ(manual.prepare_done_text, "Sources generated. Rebuild manually, then relaunch.");
    EXPECT_STREQ(manual.prepare_media_label, "Generate sources…");
    EXPECT_STREQ(manual.prepare_media_note, kCodegenConfig.manual_rebuild_note);
    EXPECT_EQ(manual.toolchain_needed, 0);
    EXPECT_EQ(manual.rebuild_game, nullptr);
    EXPECT_EQ(manual.pgo_optimize, nullptr);
    EXPECT_EQ(manual.ensure_toolchain, nullptr);
    EXPECT_EQ(manual.discs, nullptr);
    EXPECT_EQ(manual.disc_verify, nullptr);
}

TEST_F(SetupProject, LauncherSlotsWithoutAProject) {
    DravikLauncherCGameInfo info{};
    kestrivel_codegen_host_apply(&info, &kCodegenConfig);
    EXPECT_EQ(info.offer_setup, 1);
    EXPECT_EQ(info.setup_required, 0);
    EXPECT_EQ(info.prepare_media_progress, nullptr);

    // The variable demands the setup even with no project, but it cannot supply the jobs:
    // offer_generate stays 0 and the persist slot stays null.
    set_env("DUNELIGHT_FORCE_SETUP", "1");
    DravikLauncherCGameInfo forced{};
    kestrivel_codegen_host_apply(&forced, &kCodegenConfig);
    EXPECT_EQ(forced.offer_setup, 1);
    EXPECT_EQ(forced.setup_required, 1);
    EXPECT_EQ(forced.setup_wizard_required, 1);
    EXPECT_EQ(forced.offer_generate, 0);
    EXPECT_EQ(forced.persist_setup, nullptr);
    EXPECT_EQ(forced.prepare_media_label, nullptr);

    // An empty config must leave the record as it was, and a null record must be accepted; that
    // second call passes by returning.
    const CodegenHostConfig no_target{};
    DravikLauncherCGameInfo untouched{};
    kestrivel_codegen_host_apply(&untouched, &no_target);
    kestrivel_codegen_host_apply(nullptr, &kCodegenConfig);
    EXPECT_EQ(untouched.offer_setup, 0);
}

TEST_F(SetupProject, ForwardedCommandLine) {
    // A relative --data-dir is joined to the /setup folder given to the call, while /abs and \net
    // stay as they are. --launcher is added unless the line already has it, or has --no-launcher,
    // --headless or a --replay with a value. PSX_NO_LAUNCHER counts even when empty;
    // PSX_HEADLESS=0 does not count.
    struct Case {
        std::vector<const char*> args;
        std::vector<const char*> env;
        std::vector<std::string> command;
    } cases[] = {
        {{"--disc", "my game.cue", "--diagnostic"}, {}, {"/p/game", "--disc", "my game.cue", "--launcher"}},
        {{"--data-dir", "saves", "--data-dir", "/abs", "--data-dir", "\\net"}, {},
         {"/p/game", "--data-dir", "/setup/saves", "--data-dir", "/abs", "--data-dir", "\\net", "--launcher"}},
        {{"--launcher"}, {}, {"/p/game", "--launcher"}},
        {{"--no-launcher"}, {}, {"/p/game", "--no-launcher"}},
        {{"--headless"}, {}, {"/p/game", "--headless"}},
        {{"--replay", "r.rpl"}, {}, {"/p/game", "--replay", "r.rpl"}},
        {{"--replay"}, {}, {"/p/game", "--replay", "--launcher"}},
        {{}, {"PSX_NO_LAUNCHER="}, {"/p/game"}},
        {{}, {"PSX_HEADLESS=1"}, {"/p/game"}},
        {{}, {"PSX_HEADLESS=0"}, {"/p/game", "--launcher"}},
    };
    for (const Case& c : cases) {
        ::unsetenv("PSX_NO_LAUNCHER");
        ::unsetenv("PSX_HEADLESS");
        // putenv keeps the pointer and does not copy the text; string literals live long enough
        // for that.
        for (const char* e : c.env) ::putenv(const_cast<char*>(e));
        std::vector<char*> argv{const_cast<char*>("/setup/kestrivel")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(forward_command("/p/game", int(argv.size()), argv.data(), "/setup"), c.command)
            << (c.args.empty() ? "" : c.args[0]);
    }
    ::unsetenv("PSX_NO_LAUNCHER");
    ::unsetenv("PSX_HEADLESS");

    // The 4,096-byte budget: appending stops at the first argument that does not fit whole, and a
    // line of 4,084 bytes or more gets no --launcher.
    const std::string big(2100, 'x'), small(10, 's');
    std::vector<char*> argv{const_cast<char*>("/setup/kestrivel"), const_cast<char*>(big.c_str()),
                            const_cast<char*>(big.c_str()), const_cast<char*>(small.c_str())};
    // Quoted, "/p/game" takes 9 bytes, and a long argument takes 2,103 with its blank and quotes.
    // The first brings the line to 2,112; a second would make 4,215, above 4,096, and is dropped
    // whole. The short one after it would fit but is not tried, and 2,112 leaves room for
    // --launcher.
    const auto cut = forward_command("/p/game", int(argv.size()), argv.data(), "/setup");
    EXPECT_EQ(cut, (std::vector<std::string>{"/p/game", big, "--launcher"}));
    // The fill is 4,072 bytes, so the line is 9 + 1 + 2 + 4,072 = 4,084, the first length that
    // gets no --launcher, though the argument itself fits.
    const std::string fill(4084 - 9 - 3, 'f');  // "/p/game" in quotes, a blank and the quoted argument
    argv = {const_cast<char*>("/setup/kestrivel"), const_cast<char*>(fill.c_str())};
    EXPECT_EQ(forward_command("/p/game", 2, argv.data(), "/setup"), (std::vector<std::string>{"/p/game", fill}));
}
