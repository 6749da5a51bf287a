// Runs the program itself from a temporary program folder, as a player would.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

struct ProgramFolder {
    testsupport::TempDir dir;
    fs::path exe;
    ProgramFolder() {
        exe = dir / "kestrivel";
        fs::copy_file(KESTRIVEL_PROGRAM, exe);  // a copy: the program folder is where the binary is
    }
    // Takes the options alone and puts the program's path in front. The working folder is the
    // program folder, so relative paths in args resolve inside it.
    platform::ProcessResult run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
        args.insert(args.begin(), exe.string());
        platform::ProcessOptions o;
        o.working_dir = dir.path().string();
        o.env = std::move(env);
        o.timeout_ms = testsupport::scaled_ms(20000);
        return platform::run_process(args, o);
    }
};

// The whole output is compared with the golden file, so a log line before the help fails the test,
// and a change to the usage text needs that file changed too.
TEST(StartupRun, HelpPrintsTheUsageAndNothingElse) {
    ProgramFolder p;
    const auto r = p.run({"--no-launcher", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, testsupport::read_text(testsupport::source_path("tests/host/golden/usage.txt")));
}

TEST(StartupRun, BannerAndBootTimingMarks) {
    ProgramFolder p;
    const auto r = p.run({"--headless"}, {"PSX_LAUNCHER_BOOT_TIMING=1"});
    ASSERT_TRUE(r.started);
    // A match by rfind from position 0 can only be at 0, so nothing may be printed before these
    // two lines.
    EXPECT_EQ(r.output.rfind("kestrivel: main() entered\nkestrivel: execution=ENHANCED identity=", 0), 0u) << r.output;
    const size_t id = r.output.find("identity=") + 9;
    // The identity is exactly 64 lowercase hex digits: the first other character stands 64 places
    // after its start.
    EXPECT_EQ(r.output.find_first_not_of("0123456789abcdef", id), id + 64);
    size_t at = 0;
    for (const char* mark :
         {"host:main_enter", "host:crash_handlers", "host:game_config_done", "host:pre_overlay_worker"}) {
        // Each search begins at the last mark found, so the marks must come in this order.
        const size_t found = r.output.find(mark, at);
        ASSERT_NE(found, std::string::npos) << mark;
        at = found;
    }
}

TEST(StartupRun, PluginAudit) {
    ProgramFolder p;
    auto r = p.run({"--audit-mod-plugins", "--headless"});
    EXPECT_EQ(r.exit_code, 1);
    // The 13 ids are registered by the program itself, so this number and the one in the second
    // run change together.
    EXPECT_NE(r.output.find("mod plugin audit: 0 manifest(s), 0 declared id(s), 13 registered id(s)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("mod plugin audit: FAIL\n"), std::string::npos) << r.output;
    fs::create_directories(p.dir / "mods/a");
    // The manifest declares no plugin id: the manifest count rises to 1 while declared ids stay at
    // 0.
    testsupport::write_text(p.dir / "mods/a/manifest.toml",
                            "format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n"
                            "[[target]]\ngame_id = \"*\"\n");
    r = p.run({"--audit-mod-plugins", (p.dir / "mods").string(), "--data-dir", "/proc/forbidden"});
    // Options after the audit's folders are never parsed; the built-ins' packages are not in the folder.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("mod plugin audit: 1 manifest(s), 0 declared id(s), 13 registered id(s)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  UNDECLARED (can never run): psx.rewind\n"), std::string::npos) << r.output;
}

TEST(StartupRun, DataDirSeedsUserFilesBesideTheProgram) {
    ProgramFolder p;
    testsupport::write_text(p.dir / "keybinds.ini", "shipped");
    fs::create_directories(p.dir / "elsewhere");
    platform::ProcessOptions o;
    // The folder saves does not exist yet: the program creates it and copies keybinds.ini there
    // from beside the binary.
    auto r = p.run({"--headless", "--data-dir", "saves"});
    EXPECT_TRUE(fs::is_directory(p.dir / "saves"));
    EXPECT_EQ(testsupport::read_text(p.dir / "saves/keybinds.ini"), "shipped");
    EXPECT_NE(r.output.find("kestrivel: data directory = " + (p.dir / "saves").string() + "\n"), std::string::npos);
}

}  // namespace
