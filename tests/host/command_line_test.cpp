/*
 * Runs the command-line parser in-process on argument lists the tests build, then checks the
 * parsed options, the netplay configuration, the return code and the exact text on stdout and
 * stderr. A helper puts the window flags, data folder and netplay defaults back before a parse and
 * stores everything in one Parsed object. The replay globals and the run's settings overrides
 * outlive that helper, so the tests that set them clear them again. A result of -1 goes with a
 * parse that lets the program continue, even after warnings; 1 goes with a data folder that cannot
 * be created.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

#include "config/user_settings.h"
#include "host/paths.h"
#include "host/state/startup_state.h"
#include "netplay/netplay_config.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Filled in place through a reference: a copy's options would still point into the strings of the
// object it was copied from.
struct Parsed {
    std::vector<std::string> args;  // the parsed options point into these, as into a real argv
    StartOptions options;
    PsxNetplayConfig net{};
    std::string out, err;
    int rc = 0;
};

// Runs the parse on argv (program name first) with the start-up globals reset.
void parse(std::vector<std::string> args, Parsed& p) {
    g_headless = g_hidden_window = g_headless_opengl = 0;
    run_folders_set_data_dir({});
    // Defaults first, then the environment, then the command line, so that a later source can
    // overrule an earlier one.
    psx_netplay_config_defaults(&p.net);
    psx_netplay_apply_env(&p.net);
    // The strings must be in their final place before data() is taken; resizing or replacing
    // p.args after this leaves argv and the options dangling.
    p.args = std::move(args);
    std::vector<char*> argv;
    for (auto& a : p.args) argv.push_back(a.data());
    // As in a real argv, a null follows the last argument and is not part of the count passed
    // below.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.rc = parse_command_line(int(p.args.size()), argv.data(), p.options, p.net);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
}

// Lets an option that was never set show up as a plain mismatch; building a std::string from a
// null pointer is undefined.
std::string str(const char* s) { return s ? s : "(null)"; }

// Only the exact words --help and -h count, and not where an option takes them as its value. In
// the last row --set swallows the first -h, so the second one is what asks for help.
TEST(CommandLine, HelpScanSkipsOptionValues) {
    struct Case {
        std::vector<const char*> args;
        bool help;
    } cases[] = {{{"k", "--help"}, true}, {{"k", "-h"}, true},   {{"k", "--disc", "--help"}, false},
                 {{"k", "-H"}, false},    {{"k", "-hx"}, false}, {{"k", "--set", "-h", "-h"}, true}};
    for (auto& c : cases) {
        std::vector<char*> argv;
        for (auto* a : c.args) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(cli_help_requested(int(argv.size()), argv.data()), c.help) << c.args.back();
    }
}

TEST(CommandLine, OptionTable) {
    testsupport::TempDir dir;
    const std::string spaced = (dir / "my disc image.cue").string();
    testsupport::write_text(spaced, "");
    // The path up to its first space, ending in "my"; with "disc" and "image.cue" it forms the
    // three words an unquoted path becomes. This relies on the temporary folder's own path having
    // no space.
    const std::string first = spaced.substr(0, spaced.find(' '));
    const std::string rest1 = "disc", rest2 = "image.cue";

    Parsed p;
    parse({"k", "--disc", first, rest1, rest2, "--renderer", "metal", "--net-bind", std::string(100, 'b'),
           "--net-session-id", "4000000000"},
          p);
    EXPECT_EQ(str(p.options.disc_path), spaced);  // split unquoted path rebuilt
    EXPECT_EQ(p.options.renderer, -1);            // unknown renderer consumed, ignored, and said so
    EXPECT_EQ(p.err, "kestrivel: --renderer metal is not a renderer (software, opengl or vulkan); ignored\n");
    // An address of 100 characters is cut to 63, not refused.
    EXPECT_EQ(std::string(p.net.bind), std::string(63, 'b'));
    // 4000000000 is above 2147483647, so a signed 32-bit conversion on the way would not keep it.
    EXPECT_EQ(p.net.session_id, 4000000000u);
    // No --netplay was given; the --net- options alone switch it on.
    EXPECT_EQ(p.net.enabled, 1);
    EXPECT_EQ(p.rc, -1);

    Parsed q;
    // --disc takes "--bios" as its path, which leaves x.bin as a positional argument that becomes
    // the BIOS. second.bin then has no place left and is reported, and parsing goes on to
    // --renderer.
    parse({"k", "--disc", "--bios", "x.bin", "second.bin", "--unknown", "--renderer", "vulkan"}, q);
    EXPECT_EQ(str(q.options.disc_path), "--bios");  // the first piece is never tested for "--"
    EXPECT_EQ(str(q.options.bios_path), "x.bin");
    EXPECT_TRUE(q.options.bios_chosen);
    EXPECT_EQ(q.options.renderer, 2);
    EXPECT_EQ(q.err,
              "kestrivel: ignoring unexpected positional argument after BIOS selection: second.bin\n"
              "kestrivel: ignoring unknown option --unknown\n");

    Parsed r;
    parse({"k", "--headless", "--debug-port", "4370", "--debug-port"}, r);
    EXPECT_EQ(g_headless, 1);
    EXPECT_TRUE(r.options.launcher_skipped);
    EXPECT_EQ(r.options.debug_port, 4370);  // a trailing option without its value is ignored, and said so
    EXPECT_EQ(r.err, "kestrivel: --debug-port needs a value; ignored\n");
    EXPECT_FALSE(s_start_interactive);
}

// An option's value that looks like one is still only a value; netplay's own options, the query
// included, are taken.
TEST(CommandLine, NetplayOptionsAreTakenAndValuesStayValues) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string err;
    } cases[] = {
        {{"k", "--netplay-query", "q.json"}, -1, ""},
        {{"k", "--window-title", "--netplay-query", "--headless"}, -1, ""},
        {{"k", "--headless", "--netplay"}, -1, ""},
    };
    // In the second row --netplay-query is the window title. The empty error text also shows that
    // no argument was reported as unknown or as missing its value.
    for (const Case& c : cases) {
        Parsed p;
        parse(c.args, p);
        EXPECT_EQ(p.rc, c.rc) << c.args[1];
        EXPECT_EQ(p.err, c.err) << c.args[1];
    }
    // Replays are built: their options are taken.
    Parsed r;
    parse({"k", "--replay", "r.psxrpl", "--replay-verdict", "v.json", "--replay-fast"}, r);
    EXPECT_EQ(r.rc, -1) << r.err;
    EXPECT_EQ(g_replay_cli_path, "r.psxrpl");
    EXPECT_EQ(g_replay_cli_verdict, "v.json");
    EXPECT_TRUE(g_replay_cli_fast);
    // The process's later cases start without a replay.
    g_replay_cli_path.clear();
    g_replay_cli_verdict.clear();
    g_replay_cli_fast = false;
    // The netplay options and the environment's switch fill the match configuration.
    Parsed n;
    // No --net-bind is given, yet the bind address below has the peer's port, 7777, on all
    // interfaces.
    parse({"k", "--net-slot", "1", "--net-peer", "1.2.3.4:7777", "--net-delay", "4", "--net-input-player", "1"}, n);
    EXPECT_EQ(n.rc, -1) << n.err;
    EXPECT_EQ(n.net.enabled, 1);
    EXPECT_EQ(n.net.local_slot, 1);
    EXPECT_STREQ(n.net.peer, "1.2.3.4:7777");
    EXPECT_STREQ(n.net.bind, "0.0.0.0:7777");
    EXPECT_EQ(n.net.delay, 4);
    EXPECT_EQ(n.net.input_player, 1);
    // Has to be set before the helper runs, since that is where the environment is read, and is
    // removed right after so that later tests do not start with netplay on.
    setenv("PSX_NETPLAY", "1", 1);
    Parsed e;
    parse({"k", "--headless"}, e);
    unsetenv("PSX_NETPLAY");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.net.enabled, 1);
}

TEST(CommandLine, WindowModeOverrideGoesLast) {
    Parsed p;
    // --fullscreen stands first on the line but is applied after --set, so the output shows 0 and
    // then 1, and 1 wins.
    parse({"k", "--fullscreen", "--set", "video.fullscreen=0", "--headless"}, p);
    EXPECT_EQ(p.out,
              "kestrivel: --set video.fullscreen=0 (this run only)\n"
              "kestrivel: --set video.fullscreen=1 (this run only)\n");
    EXPECT_EQ(KestrivelV4::load_user_settings(run_folders().data / "settings.toml").fullscreen, 1);
    // The overrides belong to the process, so a later test that loads settings would still see
    // fullscreen on.
    KestrivelV4::clear_user_settings_run_overrides();
}

TEST(CommandLine, DataDirIsMadeBesideTheProgramAndReported) {
    const fs::path exe_dir = run_folders().program;
    // The folder is made in the program's own folder, outside any TempDir; the process id keeps
    // two runs at once from sharing it.
    const std::string name = "data-dir-test-" + std::to_string(getpid());
    Parsed p;
    parse({"k", "--headless", "--data-dir", name}, p);
    EXPECT_EQ(p.rc, -1);
    EXPECT_TRUE(fs::is_directory(exe_dir / name));
    EXPECT_EQ(run_folders().user_data, exe_dir / name);
    EXPECT_NE(p.out.find("kestrivel: data directory = " + (exe_dir / name).string() + "\n"), std::string::npos);
    fs::remove_all(exe_dir / name);

    testsupport::TempDir dir;
    // A regular file as the parent makes creating "file/sub" fail whatever the user's permissions
    // are.
    testsupport::write_text(dir / "file", "");
    Parsed bad;
    parse({"k", "--data-dir", (dir / "file/sub").string()}, bad);
    EXPECT_EQ(bad.rc, 1);
    // rfind with position 0 is a starts-with test; the system's own error text follows the last
    // colon and differs between platforms.
    EXPECT_EQ(bad.err.rfind("kestrivel: cannot create --data-dir " + (dir / "file/sub").string() + ": ", 0), 0u);
}

}  // namespace
