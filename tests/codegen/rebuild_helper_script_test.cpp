// The rebuild helper script, run with sh against the stand-in recompiler: it waits for the program
// that wrote it, makes sure of the toolchain, builds its kind of product, hands the path files over
// without overwriting and starts the product; values with quotes, '$', '%' and line feeds pass
// unchanged.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "codegen/rebuild_helper_script.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "platform/process.h"
#include "setup_host_fixture.h"

namespace fs = std::filesystem;
using shtest::make_project;
using shtest::standin_calls;
using shtest::text_or_missing;
using shtest::wait_for_runs;

extern char** environ;

namespace {

// Goes through "%s" so that a '%' in the value, as in the root's name, is not read as a format. A
// value longer than the buffer is cut, still with its terminator.
void set_text(char* out, size_t size, const std::string& value) { std::snprintf(out, size, "%s", value.c_str()); }

double wall_seconds() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

// Replaces the value of one variable line of the script (a test stands in for the writer).
void set_script_variable(const fs::path& script, const std::string& name, const std::string& value) {
    std::string text = testsupport::read_text(script);
    // The greedy match runs to the last quote on the line, so a value that itself contains quotes
    // is replaced whole. A value spread over several lines does not match.
    const std::regex line("export " + name + "='[^\n]*'\n");
    // A failed assertion leaves only this helper; the calling test goes on with the script
    // unchanged.
    ASSERT_TRUE(std::regex_search(text, line)) << name;
    // The new value is inserted without quoting: a single quote in it would end the shell string,
    // and '$' has a meaning in the replacement text. Callers pass process numbers and a plain
    // path.
    text = std::regex_replace(text, line, "export " + name + "='" + value + "'\n");
    testsupport::write_text(script, text);
}

}  // namespace

class HelperScript : public shtest::SetupHostTest {
protected:
    void SetUp() override {
        SetupHostTest::SetUp();
        // A root whose name needs every kind of quoting care.
        root = tmp / "it's 100% $HOME dir";
        make_project(root, {.dispatch = true, .bios_backends = true});
        build = root / "build-release";
        set_project_root(root);
        set_text(g_python, sizeof g_python, find_on_path("python3"));
        set_text(g_cli_path, sizeof g_cli_path, (root / "kestrivel/kestrivel_cli.py").string());
        set_text(g_game_toml, sizeof g_game_toml, (root / "game.toml").string());
        set_text(g_build_dir, sizeof g_build_dir, build.string());
        set_text(g_exe_path, sizeof g_exe_path, (build / "dunelight").string());
        // A quote, a shell variable, a '%' pair and a line feed in one name; the waiting message
        // must print it unchanged.
        set_text(g_display, sizeof g_display, "Dune'light $PATH %X%\nTwo");
        log = tmp / "standin.log";
    }

    // Runs the script with the stand-in's switches; its output.
    platform::ProcessResult run(std::vector<std::string> env = {}) const {
        platform::ProcessOptions options;
        options.env = {"STANDIN_LOG=" + log.string(), "STANDIN_PRODUCT=script"};
        options.env.insert(options.env.end(), env.begin(), env.end());
        // A script that waits for ever fails the test after a minute instead of hanging it.
        options.timeout_ms = 60000;
        return platform::run_process({"sh", g_helper_path}, options);
    }

    // The arguments shared by the rebuild calls, followed by those of one kind. The list is
    // compared whole, so an extra or reordered argument fails too.
    std::vector<std::string> rebuild_argv(std::vector<std::string> tail) const {
        std::vector<std::string> argv = {"--project-root", root.string(), "--config",    (root / "game.toml").string(),
                                         "--build-dir",    build.string(), "--target",   "psx-runtime",
                                         "--exe-basename", "dunelight"};
        argv.insert(argv.end(), tail.begin(), tail.end());
        return argv;
    }

    fs::path root, build, log;
};

TEST_F(HelperScript, WaitsForTheProgramThenBuildsHandsOverAndStarts) {
    char message[640];
    ASSERT_EQ(write_windows_deferred_rebuild_helper(0, 0, nullptr, message, sizeof message), 1) << message;
    EXPECT_EQ(fs::path(g_helper_path), root / "_scratch/dravik_deferred_rebuild.sh");
    // bios.cfg exists only in the root and must be copied to the build folder; disc.cfg exists in
    // both, and the build folder's own must survive.
    testsupport::write_text(root / "bios.cfg", "/bios/SCPH1001.BIN\n");
    testsupport::write_text(root / "disc.cfg", "/discs/project.cue\n");
    fs::create_directories(build);
    testsupport::write_text(build / "disc.cfg", "/discs/mine.cue\n");

    // The program that wrote the script: a child that ends a second from now.
    pid_t parent = -1;
    char* sleeper[] = {const_cast<char*>("sleep"), const_cast<char*>("1"), nullptr};
    ASSERT_EQ(posix_spawnp(&parent, "sleep", nullptr, nullptr, sleeper, environ), 0);
    set_script_variable(g_helper_path, "PARENT_PID", std::to_string(parent));
    double parent_ended = 0;
    // An ended child keeps its process number until it is waited for, so the script would go on
    // seeing it. run blocks this thread, hence a second one to reap the child.
    std::thread reaper([&] {
        int status;
        waitpid(parent, &status, 0);
        parent_ended = wall_seconds();
    });
    const auto r = run();
    // Joined before the next assertion: leaving the test with a joinable thread would terminate
    // the process, and parent_ended may be read only after the join.
    reaper.join();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Waiting for Dune'light $PATH %X%\nTwo to exit...\n"), std::string::npos) << r.output;

    const auto calls = standin_calls(log);
    ASSERT_EQ(calls.size(), 2u) << r.output;
    EXPECT_EQ(calls[0].command, "ensure-toolchain");
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"--project-root", root.string()}));
    EXPECT_GE(calls[0].time, parent_ended);
    EXPECT_EQ(calls[1].command, "rebuild");
    EXPECT_EQ(calls[1].argv, rebuild_argv({"--no-pgo", "--prune-after", "build-intermediates"}));
    EXPECT_EQ(calls[1].cwd, root.string());

    EXPECT_EQ(text_or_missing(build / "bios.cfg"), "/bios/SCPH1001.BIN\n");
    EXPECT_EQ(text_or_missing(build / "disc.cfg"), "/discs/mine.cue\n");
    EXPECT_EQ(wait_for_runs(build / "dunelight"), "cwd=" + root.string() + "\narg=--launcher\nend\n");
}

TEST_F(HelperScript, KindsAndFailures) {
    const std::string disc = (tmp / "disc 'one' $1 %d%.cue").string();
    struct Case {
        const char* name;
        int pgo, diagnostic;
        std::vector<std::string> env;
        bool remove_dispatch;
        int exit_code;
        const char* says;
        // An empty list skips the check of the logged calls altogether.
        std::vector<std::string> rebuild_tail;  // empty: no rebuild ran
        const char* started;                    // the product that ran, or null
        const char* started_args;
    } cases[] = {
        {"pgo to a published name", 1, 0, {"STANDIN_EXE_NAME=renamed"}, false, 0, "PGO optimize (instrument + train + rebuild)...",
         {"--disc", disc, "--force-pgo", "--pgo-video"}, "renamed", "arg=--launcher\n"},
        {"build fails", 0, 0, {"STANDIN_FAIL=rebuild"}, false, 1,
         "Build failed. Fix the errors above, then rebuild manually.", {}, nullptr, nullptr},
        {"no toolchain", 0, 0, {"STANDIN_FAIL=ensure-toolchain"}, false, 1,
         "Toolchain missing. Download cmake-clang-v1 or set\nVENNICK_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.",
         {}, nullptr, nullptr},
        {"generated code missing", 0, 0, {}, true, 1, "Build finished but the generated game code is missing:",
         {"--no-pgo", "--prune-after", "build-intermediates"}, nullptr, nullptr},
        {"diagnostic product", 0, 1, {}, false, 0, "Building the diagnostic product (first request)...",
         {"--diagnostic-only", "--diagnostic-dir", (tmp / "it's 100% $HOME dir/build-diagnostic").string()}, "self",
         "arg=--diagnostic\narg=--launcher\n"},
        {"diagnostic build fails", 0, 1, {"STANDIN_FAIL=rebuild"}, false, 0,
         "The diagnostic build failed; see the errors above.\nStarting the normal build instead.", {}, "dunelight",
         "arg=--launcher\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and build folder start empty in each case, so calls and run records of the case
        // before cannot count for this one.
        fs::remove(log);
        fs::remove_all(build);
        fs::create_directories(build);
        make_project(root, {.dispatch = !c.remove_dispatch, .bios_backends = true});
        // The root is kept from case to case, so leaving the file out of make_project is not
        // enough: the one an earlier case made has to be deleted.
        if (c.remove_dispatch) fs::remove(root / "generated/SLUS_977.12_dispatch.c");
        // The normal product is there from an earlier build; "self" stands in for the setup program.
        const fs::path self = tmp / "self";
        // With a startable product already in place, a missing run record after a failed build
        // shows that the script chose not to start it.
        for (const fs::path& p : {build / "dunelight", self}) shtest::write_standin_product(p);
        char message[640];
        // The disc is passed in each case, but of the expected argument lists only the PGO one
        // contains --disc.
        ASSERT_EQ(write_windows_deferred_rebuild_helper(c.pgo, c.diagnostic, disc.c_str(), message, sizeof message), 1);
        EXPECT_EQ(fs::path(g_helper_path).filename(),
                  c.diagnostic ? "dravik_diagnostic_rebuild.sh" : "dravik_deferred_rebuild.sh");
        // The number of a process that has already ended, so the script need not wait.
        set_script_variable(g_helper_path, "PARENT_PID", std::to_string(tctest::ended_pid()));
        if (c.diagnostic) set_script_variable(g_helper_path, "SELF", self.string());
        const auto r = run(c.env);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        const auto calls = standin_calls(log);
        if (!c.rebuild_tail.empty()) {
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[1].argv, rebuild_argv(c.rebuild_tail));
        }
        if (c.started) {
            const fs::path product = std::string(c.started) == "self" ? self : build / c.started;
            EXPECT_EQ(wait_for_runs(product), "cwd=" + root.string() + "\n" + c.started_args + "end\n");
        } else {
            EXPECT_EQ(text_or_missing(build / "dunelight.runs"), "<missing>");
        }
        // Where another product was due, the normal one must not have been started as well.
        if (c.started && std::string(c.started) != "dunelight") {
            EXPECT_EQ(text_or_missing(build / "dunelight.runs"), "<missing>");
        }
    }
}

TEST_F(HelperScript, RefusedWhereTheBuildFolderHoldsTheScripts) {
    struct Case {
        fs::path build;
        const char* message;
    } cases[] = {
        {root, "The build directory overlaps the rebuild helper directory. Choose a build directory outside _scratch."},
        {root / "_scratch", "The build directory overlaps the rebuild helper directory. Choose a build directory outside "
                            "_scratch."},
        {root / "build", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        set_text(g_build_dir, sizeof g_build_dir, c.build.string());
        // Cleared so that no path from the case before is left over.
        g_helper_path[0] = 0;
        // The junk shows that the writer empties the message when it succeeds.
        char message[640] = "junk";
        // An empty expected message stands for success. The root is refused because it contains
        // _scratch, and _scratch because it is the same folder; a sibling folder or no build
        // folder at all is accepted.
        EXPECT_EQ(write_windows_deferred_rebuild_helper(0, 0, nullptr, message, sizeof message), c.message[0] ? 0 : 1);
        EXPECT_STREQ(message, c.message) << c.build;
    }
    // A plain file now takes the folder's place, so the folder cannot be created. g_build_dir is
    // still empty from the last case, so the overlap check does not refuse first.
    fs::remove_all(root / "_scratch");
    testsupport::write_text(root / "_scratch", "a file");
    char message[640];
    EXPECT_EQ(write_windows_deferred_rebuild_helper(0, 0, nullptr, message, sizeof message), 0);
    EXPECT_EQ(std::string(message), "Failed to create helper dir: " + (root / "_scratch").string());
}
