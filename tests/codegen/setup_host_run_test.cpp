// The setup host in the real program: a copy of it sits in a project root beside game.toml and the
// stand-in recompiler, with a toolchain pack of links to Debian's cmake, clang and lld.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "platform/process.h"
#include "setup_host_fixture.h"

namespace fs = std::filesystem;
using shtest::make_project;
using shtest::ProjectLayout;
using shtest::standin_calls;
using shtest::text_or_missing;
using shtest::wait_for_runs;
using shtest::write_retail_bios;

namespace {

// One progress line of the program's output: the fraction done and the message after it, without
// the newline.
struct Progress {
    double value;
    std::string text;
};

// Cuts the output at each newline and keeps, in order, the lines that start with "progress" and a
// number; other lines are dropped. A last line without a newline counts too.
std::vector<Progress> progress_lines(const std::string& out) {
    std::vector<Progress> lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        double value = 0;
        int used = 0;
        // %n stores how many characters were read and does not add to sscanf's result, so a match
        // returns 1. For "progress 0.45 Generate complete" used becomes 14, and the text starts at
        // the G.
        if (std::sscanf(line.c_str(), "progress %lf %n", &value, &used) == 1)
            lines.push_back({value, line.substr(size_t(used))});
    }
    return lines;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Every test gets a project folder with a copy of the program in it, a toolchain pack, a disc and
// a BIOS dump. Tests that need generated sources or a built product add them with make_project and
// built_project.
class SetupHostRun : public shtest::SetupHostTest {
protected:
    void SetUp() override {
        SetupHostTest::SetUp();
        project = make_project(tmp / "project");
        program = project / "setup";
        // The program looks for its project next to itself, and PrepareRefusals shows it refusing
        // when nothing is there. The tests therefore have to run this copy, not the file
        // KESTRIVEL_PROGRAM names.
        fs::copy_file(KESTRIVEL_PROGRAM, program);
        tctest::make_pack(tmp / "pack");
        set_env("VENNICK_TOOLCHAIN_DIR", tmp / "pack");
        set_env("STANDIN_LOG", tmp / "standin.log");
        disc = tmp / "discs/game.cue";
        fs::create_directories(disc.parent_path());
        // The cue names game.bin, but that file is not written here: the tests need no more than
        // an existing cue file.
        testsupport::write_text(disc, "FILE \"game.bin\" BINARY\n");
        // The space checks that the path stays one argument, and a name other than SCPH1001.BIN
        // checks that the dump may be called anything.
        bios = tmp / "dumps/my bios.bin";
        write_retail_bios(bios);
    }

    // Runs the program; stdout alone when stdout_only, else stdout and stderr as written.
    platform::ProcessResult run(std::vector<std::string> args, std::vector<std::string> env = {},
                                bool stdout_only = false) const {
        // args is taken by value because the program's path goes in front of it as argv[0].
        args.insert(args.begin(), program.string());
        platform::ProcessOptions options;
        // The tests expect the rebuild and the product to run in project, so the program must not
        // simply hand on the folder it was started from.
        options.working_dir = cwd.string();
        options.env = std::move(env);
        options.timeout_ms = 120000;
        // Tests that compare the whole output leave stderr out, since its messages would be mixed
        // into the text.
        options.capture_stderr = !stdout_only;
        return platform::run_process(args, options);
    }

    // A project whose sources exist and whose product (a stand-in script) is built.
    fs::path built_project() {
        // Goes over the folder SetUp made and adds both kinds of generated source. If either is
        // missing the program counts the sources as missing and runs its own main instead of
        // forwarding.
        make_project(project, {.dispatch = true, .bios_backends = true});
        const fs::path product = project / "build-release/dunelight";
        // The script records its starts in a file named after the product with ".runs" added,
        // which wait_for_runs reads.
        shtest::write_standin_product(product);
        return product;
    }

    // run reads program on each call, so a test that moves the project must update project and
    // program together, as SelfCheck does.
    fs::path project, program, disc, bios;
};

// Takes one project from nothing to playable: the first prepare generates and builds, the second
// finds nothing to do, and a normal start is handed to the product.
TEST_F(SetupHostRun, PrepareBuildsTheProductThenItIsSetUpAndStartsForwarding) {
    const auto r = run({"--prepare", "--disc", disc.string(), "--bios", bios.string()}, {}, true);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto lines = progress_lines(r.output);
    ASSERT_GE(lines.size(), 6u) << r.output;
    double last = 0;
    bool generate_done = false;
    // Progress may repeat a value but must not fall: "Build complete" and "Ready to play" both
    // come at 1.00. Generating has the range up to 0.45 and the build the rest.
    for (const Progress& p : lines) {
        EXPECT_GE(p.value, last) << p.text;
        if (!generate_done) {
            EXPECT_LE(p.value, 0.45) << p.text;
        }
        // Set after the check above, so the "Generate complete" line is itself still held to 0.45.
        generate_done = generate_done || p.text == "Generate complete";
        last = p.value;
    }
    EXPECT_TRUE(generate_done);
    // The substring runs from the last "progress" to the end of the output, so anything printed
    // after the final line fails the comparison.
    EXPECT_EQ(r.output.substr(r.output.rfind("progress")), "progress 1.00 Ready to play\n");
    EXPECT_TRUE(has(r.output, "progress 0.45 Generate complete\n")) << r.output;
    EXPECT_TRUE(has(r.output, "progress 1.00 Build complete\n")) << r.output;

    // The recompiler ran generate with the BIOS, then the in-process rebuild.
    const auto calls = standin_calls(tmp / "standin.log");
    // An assertion, because the checks below index calls[0] and calls[1].
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{"--project-root", project.string(), "--config", (project / "game.toml").string(),
                                        "--disc", disc.string(), "--bios", bios.string(), "--bios-stem", "SCPH1001",
                                        "--gen-marker", "SLUS_977.12_dispatch.c", "--json-progress"}));
    EXPECT_EQ(calls[1].command, "rebuild");
    EXPECT_EQ(calls[1].cwd, project.string());
    const fs::path product = project / "build-release/dunelight";
    ASSERT_TRUE(fs::is_regular_file(product));
    // The chosen paths are left beside the product, one path and a newline in each file.
    EXPECT_EQ(text_or_missing(project / "build-release/disc.cfg"), disc.string() + "\n");
    EXPECT_EQ(text_or_missing(project / "build-release/bios.cfg"), bios.string() + "\n");
    // The dump is copied to the store under the BIOS stem, so "my bios.bin" ends up as
    // SCPH1001.BIN.
    EXPECT_EQ(testsupport::read_file(store / "SCPH1001.BIN"), testsupport::read_file(bios));

    // --bios can be left out once the sources and the product exist. The log still holding two
    // calls shows that the recompiler did not run again.
    const auto again = run({"--prepare", "--disc", disc.string()}, {}, true);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.output, "progress 1.00 Already set up\n");
    EXPECT_EQ(standin_calls(tmp / "standin.log").size(), 2u);

    // Starting the setup program now starts the product built with the pack's clang.
    const auto start = run({"--no-launcher", "my arg"});
    EXPECT_EQ(start.exit_code, 0) << start.output;
    EXPECT_TRUE(has(start.output, "kestrivel-codegen: setup host forwarding to product build:\n  " + product.string()));
    // "my arg" must arrive as one argument; passing it through an unquoted command line would give
    // two arg= lines.
    EXPECT_EQ(wait_for_runs(product), "cwd=" + project.string() + "\narg=--no-launcher\narg=my arg\nend\n");
}

TEST_F(SetupHostRun, PrepareRefusals) {
    const fs::path other_bios = tmp / "dumps/other.bin";
    // The file has the retail size and a checksum forced to 0x01020304, so its size cannot be what
    // turns it away. SelfCheck shows the expected checksum, 0x37157331.
    testsupport::write_file(other_bios, testsupport::crc_forced_bytes(kRetailBiosSize, 0x01020304u));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        // Extra text for game.toml, written after the [game] table.
        std::string game_toml;
        int exit_code;
        // What follows "prepare failed: " up to the end of the line. The failing rebuild is given
        // "compiling" and "fatal: no space" to print, and the message quotes the second.
        std::string message;
    } cases[] = {
        {"alone", {"--prepare"}, {}, "", 2, "--prepare needs --disc <your disc image>"},
        {"disc without a value", {"--prepare", "--disc"}, {}, "", 2, "--prepare needs --disc <your disc image>"},
        {"nine discs", {"--prepare"}, {}, "", 2, "at most 8 discs (--disc once per disc)"},
        {"missing disc", {"--prepare", "--disc", "missing.cue"}, {}, "", 2, "disc image not found: missing.cue"},
        {"from the build folder", {"--prepare", "--disc", disc.string()}, {"DUNELIGHT_BUILD_DIR=" + project.string()},
         "", 2, "run --prepare from the setup program, not from the build folder"},
        {"no BIOS", {"--prepare", "--disc", disc.string()}, {}, "[runtime]\nopenbios = true\nopenbios = false\n", 2,
         "no PlayStation BIOS found. Put your SCPH1001.BIN dump (any file name) in " + store.string() +
             ", or pass --bios <file>"},
        {"BIOS not found", {"--prepare", "--disc", disc.string(), "--bios", "nope.bin"}, {}, "", 2,
         "BIOS file not found: nope.bin"},
        {"not the retail BIOS", {"--prepare", "--disc", disc.string(), "--bios", other_bios.string()}, {}, "", 2,
         other_bios.string() + " is not the BIOS this game needs (SCPH1001.BIN, 512 KB)"},
        {"refused disc", {"--prepare", "--disc", disc.string(), "--bios", bios.string()}, {"STANDIN_REFUSE=1"}, "", 3,
         "Disc verification failed: the disc is not the expected dump"},
        {"generate fails", {"--prepare", "--disc", disc.string(), "--bios", bios.string()}, {"STANDIN_FAIL=generate"},
         "", 2, "kestrivel generate failed (exit 2)."},
        {"rebuild fails", {"--prepare", "--disc", disc.string(), "--bios", bios.string()},
         {"STANDIN_FAIL=rebuild", "STANDIN_FAIL_CODE=5", "STANDIN_FAIL_LINES=compiling|fatal: no space"}, "", 5,
         "kestrivel rebuild failed (exit 5): fatal: no space"},
    };
    // cases[2] is the "nine discs" row, so a row added above it would shift the index. Nine --disc
    // pairs are one more than the limit of 8.
    for (int i = 0; i < 9; ++i) cases[2].args.insert(cases[2].args.end(), {"--disc", disc.string()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one project. Sources left by an earlier case could make it look
        // prepared, so both generated folders go, and game.toml is rewritten to drop that case's
        // settings.
        fs::remove_all(project / "generated");
        fs::remove_all(project / "kestrivel/generated");
        testsupport::write_text(project / "game.toml", "[game]\nname = \"Dunelight\"\n" + c.game_toml);
        const auto r = run(c.args, c.env);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        // The newline pins the end of the message, so extra text after it fails the case.
        EXPECT_TRUE(has(r.output, "kestrivel-codegen: prepare failed: " + c.message + "\n")) << r.output;
    }
    EXPECT_TRUE(fs::is_directory(store));  // the no-BIOS run made the folder it names

    // A setup program without a project beside it.
    const fs::path lone = tmp / "elsewhere/setup";
    fs::create_directories(lone.parent_path());
    fs::copy_file(program, lone);
    // run would start the copy inside the project, so this start sets its options by hand.
    platform::ProcessOptions options;
    options.working_dir = cwd.string();
    const auto r = platform::run_process({lone.string(), "--prepare", "--disc", disc.string()}, options);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.output,
                    "prepare failed: the game's project folder (game.toml and kestrivel_cli.py) was not found next to "
                    "this program\n"))
        << r.output;
}

// The self-check prints one JSON object, and its exit code sums it up: 0 when the sources are
// present, 2 when some are missing, 1 when there is no project.
TEST_F(SetupHostRun, SelfCheck) {
    // A project root whose path needs escaping.
    const fs::path odd = tmp / "odd \"quoted\" back\\slash";
    // The program's copy moves with the folder, so both members must point to the new place before
    // the next run.
    fs::rename(project, odd);
    project = odd;
    program = odd / "setup";
    // JSON puts a backslash before each quote and each backslash, and the C++ literal has to
    // escape those once more.
    const std::string escaped_root = (tmp / "odd \\\"quoted\\\" back\\\\slash").string();
    // Builds the complete report, so a change in key order or indentation fails too.
    // sources_missing is derived: it is false only when both dispatch and backends are there.
    auto expected = [&](bool dispatch, bool backends, bool diagnostic, bool overlay) {
        const char* t = "true";
        const char* f = "false";
        return "{\n  \"display_name\": \"Dunelight\",\n  \"project_root\": \"" + escaped_root +
               "\",\n  \"expected_bios_stem\": \"SCPH1001\",\n  \"expected_bios_id\": \"SCPH-1001\",\n"
               "  \"expected_bios_crc32\": \"0x37157331\",\n  \"game_dispatch\": \"generated/SLUS_977.12_dispatch.c\",\n"
               "  \"game_dispatch_present\": " + (dispatch ? t : f) + ",\n  \"bios_backends_present\": " +
               (backends ? t : f) + ",\n  \"sources_missing\": " + (dispatch && backends ? f : t) +
               ",\n  \"diagnostic_dir\": \"build-diagnostic\",\n  \"diagnostic_build_present\": false,\n"
               "  \"diagnostic_marker\": \"diagnostic-mode.txt\",\n  \"diagnostic_mode_requested\": " +
               (diagnostic ? t : f) + ",\n  \"overlay_cache_configured\": " + (overlay ? t : f) +
               ",\n  \"toolchain_ready\": true,\n  \"toolchain_note\": \"\"\n}\n";
    };
    // --setup-selfcheck takes precedence over --prepare: the report is all that is printed, with
    // no progress lines.
    auto r = run({"--setup-selfcheck", "--prepare", "--disc", disc.string()}, {}, true);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, expected(false, false, false, false));

    // overlay_cache is given twice and the report must say true, so the later line counts, even
    // with spaces before it and a tab before the equals sign. The backends are still missing,
    // hence exit code 2.
    make_project(project, {.dispatch = true, .game_toml = "[runtime]\noverlay_cache = false\n  overlay_cache\t= true\n"});
    r = run({"--setup-selfcheck", "--diagnostic"}, {}, true);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, expected(true, false, true, true));

    // No game_toml is given this time, and the report must show the overlay cache as not
    // configured again.
    make_project(project, {.dispatch = true, .bios_backends = true});
    r = run({"--setup-selfcheck"}, {}, true);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, expected(true, true, false, false));

    // The generated sources are still there, but without game.toml the folder does not count as a
    // project.
    fs::remove(project / "game.toml");
    r = run({"--setup-selfcheck"}, {}, true);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "{\"error\": \"project root not found\"}\n");
}

TEST_F(SetupHostRun, CollectDiagnostics) {
    auto r = run({"--collect-diagnostics"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(testsupport::read_text(project / "diagnostics/report.txt"), "project " + project.string()));
    // A failing diagnostics command gives exit code 1, and so does a missing project, so the last
    // check needs the message to tell them apart.
    r = run({"--collect-diagnostics"}, {"STANDIN_FAIL=diagnostics"});
    EXPECT_EQ(r.exit_code, 1);
    fs::remove(project / "game.toml");
    r = run({"--collect-diagnostics"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.output, "kestrivel-codegen: project root not found\n"));
}

TEST_F(SetupHostRun, ForwardingPassesTheArgumentsOn) {
    const fs::path product = built_project();
    // disc.cfg is written to the project, settings.toml to both places. After the loop disc.cfg
    // must have been copied beside the product, while the product's own settings.toml must be
    // unchanged.
    testsupport::write_text(project / "disc.cfg", "/discs/project.cue\n");
    testsupport::write_text(project / "settings.toml", "project settings\n");
    testsupport::write_text(project / "build-release/settings.toml", "product settings\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        // What the product must receive. With no arguments it gets --launcher, and so does
        // --replay without a file; --replay run.rpl, --headless and PSX_HEADLESS=1 leave it out. A
        // relative --data-dir becomes a path under the project.
        std::vector<std::string> passed;
    } cases[] = {
        {{}, {}, {"--launcher"}},
        {{"--no-launcher", "--data-dir", "saves", "it's \"quoted\" $HOME %P%"},
         {},
         {"--no-launcher", "--data-dir", (project / "saves").string(), "it's \"quoted\" $HOME %P%"}},
        {{"--replay", "run.rpl"}, {}, {"--replay", "run.rpl"}},
        {{"--headless"}, {}, {"--headless"}},
        {{"--replay"}, {}, {"--replay", "--launcher"}},
        {{}, {"PSX_NO_LAUNCHER="}, {}},
        {{}, {"PSX_HEADLESS=1"}, {}},
        {{}, {"KESTRIVEL_NO_FORWARD=0"}, {"--launcher"}},
    };
    for (const Case& c : cases) {
        // Removes the previous case's record, so that what is read below comes from this start.
        fs::remove(product.string() + ".runs");
        const auto r = run(c.args, c.env);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::string runs = "cwd=" + project.string() + "\n";
        for (const std::string& a : c.passed) runs += "arg=" + a + "\n";
        // Comparing the whole record rules out extra arguments, and its "end" line shows that the
        // script finished writing. Some cases have no first argument to name in the failure text.
        EXPECT_EQ(wait_for_runs(product), runs + "end\n") << (c.args.empty() ? "" : c.args[0]);
    }
    EXPECT_EQ(text_or_missing(project / "build-release/disc.cfg"), "/discs/project.cue\n");
    EXPECT_EQ(text_or_missing(project / "build-release/settings.toml"), "product settings\n");

    // --diagnostic picks the diagnostic product and is not passed on.
    const fs::path diagnostic = project / "build-diagnostic/dunelight";
    shtest::write_standin_product(diagnostic);
    const auto r = run({"--diagnostic", "--no-launcher"});
    EXPECT_TRUE(has(r.output, "kestrivel-codegen: diagnostic mode requested")) << r.output;
    // Reads the diagnostic product's own record, so a start of the release product would not pass.
    EXPECT_EQ(wait_for_runs(diagnostic), "cwd=" + project.string() + "\narg=--no-launcher\nend\n");
}

TEST_F(SetupHostRun, DiagnosticProductIsBuiltOnFirstRequestAfterTheProgramExits) {
    built_project();
    const auto r = run({"--diagnostic", "--no-launcher"}, {"STANDIN_PRODUCT=script"});
    // This is the setup program's own exit code: it ends once the helper is started, and the build
    // comes after.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "diagnostic mode requested but build-diagnostic/ has no product yet; building it now"));
    EXPECT_TRUE(has(r.output, "kestrivel-codegen: starting deferred rebuild helper\n"));
    // The helper builds the diagnostic product, then starts the setup program again with
    // --diagnostic --launcher, which hands the start to the new product.
    const fs::path diagnostic = project / "build-diagnostic/dunelight";
    // The --no-launcher of the first start is not carried over, because the helper starts the
    // program with arguments of its own.
    EXPECT_EQ(wait_for_runs(diagnostic), "cwd=" + project.string() + "\narg=--launcher\nend\n");
    const fs::path log = project / "_scratch/dravik_diagnostic_rebuild.log";
    // The helper outlives the program run above, so its output has to be awaited in its log: at
    // most 500 tries 20 ms apart, about 10 seconds.
    for (int i = 0; i < 500 && !has(text_or_missing(log), "forwarding to product build"); ++i) usleep(20000);
    EXPECT_TRUE(has(text_or_missing(log), "forwarding to product build:\n  " + diagnostic.string())) << text_or_missing(log);
    // Read after the waits, once the helper has made its calls: the toolchain check first, then
    // the build, whose last argument is the diagnostic folder.
    const auto calls = standin_calls(tmp / "standin.log");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].command, "ensure-toolchain");
    EXPECT_EQ(calls[1].argv.back(), (project / "build-diagnostic").string());
}

// A product is ready in every case, so a start that is not forwarded is down to the condition the
// case sets.
TEST_F(SetupHostRun, NoForwarding) {
    const fs::path product = built_project();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* remove;  // a generated source to remove, or null
    } cases[] = {
        {"help", {"-h"}, {}, nullptr},
        {"no forward", {"--no-launcher"}, {"KESTRIVEL_NO_FORWARD=1"}, nullptr},
        {"forced setup", {"--no-launcher"}, {"DUNELIGHT_FORCE_SETUP=1"}, nullptr},
        {"sources missing", {"--no-launcher"}, {}, "kestrivel/generated/SCPH1001_full.c"},
        {"the product is this program", {"--no-launcher"}, {"DUNELIGHT_BUILD_DIR=" + project.string()}, nullptr},
    };
    // Serves the last case, where the build folder is the project itself: the product name read
    // there is "setup", the program's own file.
    testsupport::write_text(project / "kestrivel_exe_name-psx-runtime.txt", "setup\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the source that the "sources missing" case deletes, so the case after it is
        // not held back for the same reason.
        built_project();
        if (c.remove) fs::remove(project / c.remove);
        const auto r = run(c.args, c.env);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(has(r.output, "forwarding to product build")) << r.output;
        // c.name is a plain pointer, so it is made a string to compare the text and not the
        // address.
        EXPECT_TRUE(has(r.output, std::string(c.name) == "help" ? "Usage:" : "kestrivel: main() entered")) << r.output;
    }
    // One check covers all cases: a start of the product in any of them would have left this file,
    // even if no message was printed.
    EXPECT_EQ(text_or_missing(product.string() + ".runs"), "<missing>");
}
