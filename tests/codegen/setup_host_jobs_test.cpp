// The launcher's jobs in this process, against the stand-in recompiler: generate (refusals, the
// refused disc, the stamp), the deferred rebuild, the profile-guided rebuild's checks, the path
// files beside the product and the relaunch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_entry.h"
#include "codegen/setup_host_state.h"
#include "launcher/contracts/launcher_relaunch.h"
#include "setup_host_fixture.h"

namespace fs = std::filesystem;
using shtest::make_project;
using shtest::text_or_missing;
using shtest::write_retail_bios;

namespace {

// A usable path and record get verdict 1, so a test can tell this answer from the 3 that marks a
// refused disc. Bad arguments return 0 before the record is touched.
int launcher_check(const char* path, DravikLauncherCDiscVerify* record) {
    if (!path || !*path || !record) return 0;
    *record = {};
    record->verdict = 1;
    return 1;
}

}  // namespace

class SetupJobs : public shtest::SetupHostTest {
protected:
    void SetUp() override {
        SetupHostTest::SetUp();
        project = make_project(tmp / "project");
        set_env("DUNELIGHT_PROJECT_ROOT", project);
        set_env("STANDIN_LOG", tmp / "standin.log");
        set_env("STANDIN_PRODUCT", "script");
        tctest::make_pack(tmp / "pack");
        set_env("VENNICK_TOOLCHAIN_DIR", tmp / "pack");
        disc = tmp / "game.cue";
        testsupport::write_text(disc, "disc");
        bios = tmp / "bios.bin";
        write_retail_bios(bios);
        // Put in before the apply call, which moves it behind the host's own check; the refused
        // disc test needs both to answer through info.disc_verify.
        info.disc_verify = launcher_check;
        kestrivel_codegen_host_apply(&info, &kCodegenConfig);
        ASSERT_EQ(g_ready, 1);
    }

    DravikLauncherCGameInfo info{};
    fs::path project, disc, bios;
    char out[512] = "";
    char message[640] = "";
};

TEST_F(SetupJobs, GenerateRecordsTheChoicesAndTheStamp) {
    std::vector<shtest::Report> reports;
    host_persist_setup(nullptr, nullptr, bios.c_str());
    ASSERT_EQ(info.prepare_media_progress(disc.c_str(), out, sizeof out, message, sizeof message, shtest::record_report, &reports), 1)
        << message;
    EXPECT_EQ(fs::path(out), disc);
    EXPECT_TRUE(fs::exists(project / "generated/SLUS_977.12_dispatch.c"));
    EXPECT_EQ(bios_backends_missing(), 0);
    EXPECT_EQ(text_or_missing(project / "disc.cfg"), disc.string() + "\n");
    EXPECT_EQ(text_or_missing(project / "bios.cfg"), bios.string() + "\n");
    const std::string stamp = text_or_missing(project / ".kestrivel_last_generate");
    // The stamp is the time in seconds as decimal text, and 5 seconds of slack cover the run
    // itself. With no stamp the text is "<missing>" and stoll throws, which fails the test.
    EXPECT_NEAR(std::stoll(stamp), static_cast<long long>(std::time(nullptr)), 5);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().text, "Starting kestrivel generate…");
    EXPECT_FLOAT_EQ(reports.back().fraction, 1.0f);
    EXPECT_EQ(reports.back().text, "Generate complete");

    // Without a progress callback the step is the same and reports nothing.
    fs::remove_all(project / "generated");
    EXPECT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, message, sizeof message, nullptr, nullptr), 1);
    EXPECT_TRUE(fs::exists(project / "generated/SLUS_977.12_dispatch.c"));
}

TEST_F(SetupJobs, GenerateRefusals) {
    struct Case {
        const char* name;
        const char* disc;
        const char* staged_bios;
        int ready;
        const char* message;
    } cases[] = {
        {"tools", "x.cue", nullptr, 0, "Local codegen tools are not available."},
        {"no disc", "", nullptr, 1, "No disc selected."},
        {"null disc", nullptr, nullptr, 1, "No disc selected."},
        {"staged BIOS gone", "x.cue", "/gone/bios.bin", 1, "Staged BIOS not found: /gone/bios.bin"},
    };
    for (const Case& c : cases) {
        g_ready = c.ready;
        // Each row sets both globals, so nothing carries over from the row before. A null
        // staged_bios becomes an empty string, since a null must not reach %s.
        std::snprintf(g_wizard_bios, sizeof g_wizard_bios, "%s", c.staged_bios ? c.staged_bios : "");
        EXPECT_EQ(host_prepare_generate(c.disc, out, sizeof out, message, sizeof message, nullptr, nullptr), 0);
        EXPECT_STREQ(message, c.message) << c.name;
    }
}

TEST_F(SetupJobs, RefusedDiscIsMarkedForTheLauncherCheck) {
    set_env("STANDIN_REFUSE", "1");
    host_persist_setup(nullptr, nullptr, bios.c_str());
    EXPECT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, message, sizeof message, nullptr, nullptr), 0);
    EXPECT_STREQ(message, "Disc verification failed: the disc is not the expected dump");
    EXPECT_EQ(fs::path(g_refused_disc), disc);

    DravikLauncherCDiscVerify record{};
    // The return value says that the check ran, the verdict what it found: 3 for the refused disc,
    // the launcher's 1 for another. By the third question the mark no longer counts, and the
    // refused disc gets 1 too.
    EXPECT_EQ(info.disc_verify(disc.c_str(), &record), 1);
    EXPECT_EQ(record.verdict, 3);
    EXPECT_EQ(info.disc_verify((tmp / "other.cue").c_str(), &record), 1);
    EXPECT_EQ(record.verdict, 1);
    EXPECT_EQ(info.disc_verify(disc.c_str(), &record), 1);
    EXPECT_EQ(record.verdict, 1);

    // A successful generate clears the refusal.
    ::unsetenv("STANDIN_REFUSE");
    // Puts the mark back by hand, so the empty string expected below can only come from the
    // successful run.
    std::snprintf(g_refused_disc, sizeof g_refused_disc, "%s", disc.c_str());
    EXPECT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, message, sizeof message, nullptr, nullptr), 1);
    EXPECT_STREQ(g_refused_disc, "");
}

TEST_F(SetupJobs, LauncherRebuildIsDeferredToTheHelperScript) {
    std::vector<shtest::Report> reports;
    // Success here means scheduled, not built: out receives the helper script in place of a
    // product, and g_relaunch_is_helper tells the relaunch to run it as one.
    ASSERT_EQ(info.rebuild_game(disc.c_str(), out, sizeof out, message, sizeof message, shtest::record_report, &reports), 1) << message;
    EXPECT_EQ(g_relaunch_is_helper, 1);
    EXPECT_EQ(fs::path(out), project / "_scratch/dravik_deferred_rebuild.sh");
    EXPECT_TRUE(fs::exists(out));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().text, "Exiting so Windows can rebuild safely…");
    EXPECT_TRUE(shtest::standin_calls(tmp / "standin.log").empty());  // nothing is built before the exit

    struct Case {
        const char* name;
        const char* disc;
        bool sources;
        const char* message;
    } cases[] = {
        {"sources missing", disc.c_str(), false,
         "Generated game C is missing — finish Generate & rebuild in the setup wizard first."},
        {"no disc", "", true, "Select a playable disc image before optimizing FMV."},
        {"disc gone", "/gone.cue", true, "Select a playable disc image before optimizing FMV."},
        {"scheduled", disc.c_str(), true, ""},
    };
    // The rows share one message buffer, so the last row also shows that a success leaves no text
    // from an earlier refusal. The row without sources comes before those that add them.
    for (const Case& c : cases) {
        make_project(project, {.dispatch = c.sources, .bios_backends = c.sources});
        EXPECT_EQ(info.pgo_optimize(c.disc, out, sizeof out, message, sizeof message, nullptr, nullptr),
                  c.message[0] ? 0 : 1);
        EXPECT_STREQ(message, c.message) << c.name;
    }
    // The plain rebuild already left a script at this path, so the test reads the text for the
    // flag instead of asking whether the file exists.
    EXPECT_NE(testsupport::read_text(project / "_scratch/dravik_deferred_rebuild.sh").find("--force-pgo"),
              std::string::npos);

    // An empty g_build_dir stands for no build folder. The refusal must also leave
    // g_relaunch_is_helper at 0, or a later relaunch would start the script left by the earlier
    // jobs.
    g_build_dir[0] = 0;
    EXPECT_EQ(host_rebuild_game(disc.c_str(), out, sizeof out, message, sizeof message, nullptr, nullptr), 0);
    EXPECT_STREQ(message, "CMake build environment is not available.");
    EXPECT_EQ(g_relaunch_is_helper, 0);
}

TEST_F(SetupJobs, InProcessRebuildOfAPrepareRun) {
    g_prepare_headless = 1;
    make_project(project, {.dispatch = true, .bios_backends = true});
    // The name is set after SetUp has worked out its paths and differs from the usual dunelight,
    // so the rebuild must take up the built name and store it in g_exe_path.
    set_env("STANDIN_EXE_NAME", "published");
    ASSERT_EQ(host_rebuild_game(nullptr, out, sizeof out, message, sizeof message, nullptr, nullptr), 1) << message;
    EXPECT_EQ(fs::path(out), project / "build-release/published");
    EXPECT_EQ(fs::path(g_exe_path), project / "build-release/published");

    // A rebuild that reports success but leaves no product.
    set_env("STANDIN_FAIL", "rebuild");
    set_env("STANDIN_FAIL_CODE", "0");
    // The product of the first build has to go, or it would be found and taken for the result of
    // this one.
    fs::remove(project / "build-release/published");
    EXPECT_EQ(host_rebuild_game(nullptr, out, sizeof out, message, sizeof message, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(message), "Build succeeded but binary missing: " + (project / "build-release/published").string());
}

TEST_F(SetupJobs, PathFilesBesideTheProduct) {
    const fs::path product = project / "build-release/dunelight";
    fs::create_directories(product.parent_path());
    testsupport::write_text(project / "settings.toml", "s\n");
    // The BIOS path is written to the current folder alone. The call must spread it to all three
    // folders and load it into g_wizard_bios, while the disc path comes from the argument.
    testsupport::write_text(cwd / "bios.cfg", bios.string() + "\n");
    persist_relaunch_sidecars(product.c_str(), "/d/game.cue");
    for (const fs::path& folder : {product.parent_path(), cwd, project}) {
        EXPECT_EQ(text_or_missing(folder / "disc.cfg"), "/d/game.cue\n") << folder;
        EXPECT_EQ(text_or_missing(folder / "bios.cfg"), bios.string() + "\n") << folder;
    }
    EXPECT_EQ(text_or_missing(product.parent_path() / "settings.toml"), "s\n");
    EXPECT_EQ(fs::path(g_wizard_bios), bios);

    // The player's explicit choice of no retail BIOS removes every remembered one.
    testsupport::write_text(product.parent_path() / "bios.cfg", "x\n");
    // One bios.cfg is planted before this call and one after it, so a file already there and a
    // file that turns up later must both be gone after the relaunch step.
    host_persist_setup(nullptr, nullptr, "");
    testsupport::write_text(project / "bios.cfg", "x\n");
    persist_relaunch_sidecars(product.c_str(), nullptr);
    for (const fs::path& folder : {product.parent_path(), cwd, project})
        EXPECT_EQ(text_or_missing(folder / "bios.cfg"), "<missing>") << folder;
}

TEST_F(SetupJobs, RelaunchStartsTheProductOrTheHelper) {
    // Nothing kept to relaunch yet, as at the start of a run.
    dravik_launcher_keep_relaunch_exe(nullptr);
    g_relaunch_is_helper = 0;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test, and globals
    // changed in the child stay unchanged here.
    EXPECT_EXIT(kestrivel_codegen_host_relaunch_or_exit(""), testing::ExitedWithCode(1),
                "kestrivel-codegen: relaunch requested but no path\n");

    const fs::path product = project / "build-release/dunelight";
    shtest::write_standin_product(product);
    dravik_launcher_keep_relaunch_exe(product.c_str());
    EXPECT_EXIT(kestrivel_codegen_host_relaunch_or_exit(disc.c_str()), testing::ExitedWithCode(0),
                "kestrivel-codegen: relaunching ");
    // The product can outlive the child that started it, hence the wait. It must run in the
    // project root, not in its own build-release folder.
    EXPECT_EQ(shtest::wait_for_runs(product), "cwd=" + project.string() + "\narg=--launcher\nend\n");
    EXPECT_EQ(text_or_missing(product.parent_path() / "disc.cfg"), disc.string() + "\n");

    const fs::path helper = project / "_scratch/helper.sh";
    fs::create_directories(helper.parent_path());
    testsupport::write_text(helper, "echo helper ran in \"$PWD\"\n");
    dravik_launcher_keep_relaunch_exe(helper.c_str());
    g_relaunch_is_helper = 1;
    EXPECT_EXIT(kestrivel_codegen_host_relaunch_or_exit(""), testing::ExitedWithCode(0),
                "kestrivel-codegen: starting deferred rebuild helper\n");
    // Waits up to 1000 times 10 ms, or 10 seconds, for the log to appear. The next loop gives its
    // text up to 1 second more, as the file can exist before echo has written. On a timeout the
    // comparison below fails.
    for (int i = 0; i < 1000 && text_or_missing(project / "_scratch/helper.log") == "<missing>"; ++i)
        usleep(10000);
    for (int i = 0; i < 100 && text_or_missing(project / "_scratch/helper.log").empty(); ++i) usleep(10000);
    EXPECT_EQ(text_or_missing(project / "_scratch/helper.log"), "helper ran in " + project.string() + "\n");
}
