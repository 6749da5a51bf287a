// The program from its command line to a running guest and back, run as a player would: a copy
// of the binary in a temporary program folder with the bundled BIOS beside it and fixture discs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "chd_fixture.h"
#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace {

// Per-test world: each instance is its own temporary folder, so what a run writes cannot leak into
// another case. The constructor only names the data folder; tests that plant files in it call
// create_directories first.
struct Program : testsupport::ProgramFolder {
    fs::path data;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) { data = dir / "data"; }
    // A disc whose SYSTEM.CNF boots our smoke test program under the given file name.
    fs::path disc(const std::string& name, const std::string& boot = "SLUS_000.01") const {
        return boot_disc(name, "smoke", boot);
    }
    fs::path game(const std::string& id, const std::string& extra = "") const {
        return game_config("game.toml", id, extra);
    }
    // The program headless on the data folder, then args.
    std::vector<std::string> command(std::vector<std::string> args) const {
        // The fixed switches go in front and the caller's arguments keep their order behind them.
        // Without --data-dir the checks on p.data would look in a folder the program was never
        // told to use.
        args.insert(args.begin(), {exe.string(), "--headless", "--data-dir", data.string()});
        return args;
    }
    // Runs the program to its end and hands back exit code and output together. Each env entry is
    // one NAME=value string; a test that must act while the program is running uses command() with
    // debugclient::ProgramRun instead.
    platform::ProcessResult run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
        return platform::run_process(command(std::move(args)), run_options(std::move(env)));
    }
};

// Each text is found after the previous one.
::testing::AssertionResult in_order(const std::string& out, const std::vector<std::string>& texts) {
    // The search position only moves forward. Looking for "ab" and then "b" in "ab" fails, because
    // the position is already 2 after the first match; a text listed twice must therefore appear
    // twice.
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = out.find(t, at);
        // The whole output goes into the message, since the text may well be present but too
        // early, which the missing text alone would not show.
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing in order: " << t << "\n" << out;
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

TEST(SessionRun, BootsOurProgramFromACueSheet) {
    Program p;
    const fs::path cue = p.disc("demo.cue");
    const auto r = p.run({"--bios", p.bios.string(), "--game", p.game("SLUS-00001").string(), "--disc", cue.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Texts that end early leave the rest open: the BIOS backend's name and the final PC may
    // change without breaking this test. The start address may not, as 0xBFC00000 is the
    // processor's reset vector.
    EXPECT_TRUE(in_order(r.output, {"kestrivel runtime: loading BIOS from " + p.bios.string() + "\n",
                                    "kestrivel: renderer backend requested: software (headless)\n",
                                    "kestrivel: runtime disc roster registered=0 selected=0\n",
                                    "kestrivel: disc region NTSC-U (serial SLUS-00001)\n",
                                    "kestrivel: bios_backend=", "kestrivel runtime: executing from PC=0xBFC00000\n",
                                    "kestrivel runtime: execution completed, PC=0x"}));
    // in_order proves only that texts are present, so a line that must not appear needs its own
    // search.
    EXPECT_EQ(r.output.find("start refused"), std::string::npos);
    EXPECT_TRUE(fs::exists(p.data / "psx_cps_exit_trace.json"));
    EXPECT_FALSE(fs::exists(p.data / "disc.cfg"));  // a --disc choice is not remembered
}

TEST(SessionRun, BiosBootsAloneWithoutConfigurationOrDisc) {
    Program p;
    // No --bios is passed, yet the path expected below is p.bios: the program has to find the BIOS
    // beside its own binary.
    const auto r = p.run({});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(in_order(
        r.output, {"kestrivel runtime: loading BIOS from " + p.bios.string(),
                   "kestrivel: runtime disc roster registered=0 selected=0\n",
                   "kestrivel runtime: executing from PC=0xBFC00000\n", "kestrivel runtime: execution completed"}));
    // The region line belongs to a disc, so its presence here would mean one had been picked up
    // without being asked for.
    EXPECT_EQ(r.output.find("disc region"), std::string::npos);
}

// Each row changes one thing from a start that would work. Most rows stop with exit code 1 or 2;
// the load slot row shows the milder outcome, where 12 lies just past the range 0..11 and is
// ignored with a message while the run completes with 0.
TEST(SessionRun, RefusedStarts) {
    struct Case {
        const char* name;
        // Goes into game.toml only. The disc is made with the default boot name SLUS_000.01, read
        // as SLUS-00001, so SCES-12345 here is what produces the mismatch.
        std::string id;
        bool with_disc;
        bool remove_bios;
        std::vector<std::string> env;
        int exit_code;
        // Searched one by one, so unlike the tests that use in_order the order of these texts is
        // not checked.
        std::vector<std::string> lines;
    } cases[] = {
        {"no disc",
         "SLUS-00001",
         false,
         false,
         {},
         1,
         {"kestrivel: no disc image selected; exiting.\n", "kestrivel: start refused (no_disc)"}},
        {"wrong disc",
         "SCES-12345",
         true,
         false,
         {},
         1,
         {"Disc verification failed: This disc is SLUS-00001. This build needs SCES-12345.\n",
          "kestrivel: start refused (wrong_disc)"}},
        {"no bios",
         "SLUS-00001",
         true,
         true,
         {},
         1,
         {"Bundled BIOS Missing: ", "kestrivel: no BIOS selected; exiting.\n", "kestrivel: start refused (no_bios)"}},
        {"empty input route",
         "SLUS-00001",
         true,
         false,
         {"PSX_INPUT_ROUTE_FILE="},
         2,
         {"kestrivel: prestart input route rejected\n"}},
        {"load slot out of range",
         "SLUS-00001",
         true,
         false,
         {"PSX_LOAD_SLOT=12"},
         0,
         {"kestrivel: PSX_LOAD_SLOT=12 ignored (expected 0..11)\n", "kestrivel runtime: execution completed"}},
        {"rejected relocation",
         "SLUS-00001",
         true,
         false,
         {"PSX_TAS_RESUME_DISC_RELOCATION=x"},
         2,
         {"tas-stateio: disc resource relocation rejected\n"}},
    };
    for (const Case& c : cases) {
        // A new folder for each row, because a row may delete the BIOS and the next one needs it
        // back.
        Program p;
        std::vector<std::string> args = {"--game", p.game(c.id).string()};
        if (c.with_disc) args.insert(args.end(), {"--disc", p.disc("d.iso").string()});
        // Deletes the copy beside the binary. No --bios argument is given in this test, so nothing
        // else names a BIOS for the program.
        if (c.remove_bios) fs::remove(p.bios);
        const auto r = p.run(args, c.env);
        // EXPECT rather than ASSERT, so one failing row does not hide the results of the rows
        // after it.
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.output.find(line), std::string::npos) << c.name << ": " << line << "\n" << r.output;
    }
}

// Choices this build cannot honour are named on standard error: a retail BIOS image runs the
// bundled one instead and says why; netplay refuses the start with the usage status.
TEST(SessionRun, ChoicesThisBuildCannotHonourAreNamed) {
    // The args and lines may hold %RETAIL% and %BUNDLED%, because the real paths exist only once
    // the case's Program has made its folder.
    struct Case {
        const char* name;
        std::vector<std::string> args, env;
        int exit_code;
        std::vector<std::string> lines;
        // Whether a "loading BIOS" line must appear at all; it is compared both ways, so false
        // would demand its absence.
        bool boots;
    } cases[] = {
        {"retail bios",
         {"--bios", "%RETAIL%"},
         {},
         0,
         {"kestrivel: BIOS %RETAIL% is recognised as SCPH-1001, a retail image; this build has no recompiled BIOS to "
          "run it, so the bundled BIOS (Kestrivel HLE) runs instead\n",
          "kestrivel runtime: loading BIOS from %BUNDLED%\n", "kestrivel runtime: execution completed"},
         true},
    };
    // Taken by non-const reference because the placeholders are filled in place in the table's own
    // strings.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        const fs::path retail = p.dir / "SCPH1001.BIN";
        // Filler bytes of 512 KiB built to have the given checksum stand for the retail image, so
        // the test needs no real BIOS file.
        testsupport::write_file(retail, testsupport::crc_forced_bytes(524288, 0x37157331u));
        // Replaces only the first occurrence of each key in a text, so a text must not use the
        // same key twice. The npos check is needed because replace at npos throws.
        auto fill = [&](std::string& t) {
            for (const auto& [key, value] :
                 {std::pair<std::string, std::string>{"%RETAIL%", retail.string()}, {"%BUNDLED%", p.bios.string()}})
                if (const size_t at = t.find(key); at != std::string::npos) t.replace(at, key.size(), value);
        };
        for (std::string& a : c.args) fill(a);
        for (std::string& l : c.lines) fill(l);
        // Added after the filling, since this path is already real and has no placeholder.
        c.args.insert(c.args.end(), {"--disc", p.disc("d.cue").string()});
        const auto r = p.run(c.args, c.env);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_TRUE(in_order(r.output, c.lines));
        EXPECT_EQ(r.output.find("loading BIOS") != std::string::npos, c.boots) << r.output;
    }
}

// A run that stops says why on standard error with the report's path, and a run switch this build
// cannot honour is named once while the run goes on with what it has.
TEST(SessionRun, StopsAndSwitchesThisBuildCannotHonourSayWhy) {
    // Shared by two rows: the same refusal is printed whether the run then stops with 1 or, with
    // the fail-fast switch at 0, goes on to complete with 0.
    const std::string refused =
        "kestrivel: the game's code at 0x80010000 has no native code in this build, so it cannot run; set "
        "PSX_FORCE_INTERP=1 to run it in the interpreter\n";
    // Kept apart from the stop message so that the text between them, which can vary, is not
    // pinned. %DIR% becomes the data folder once it is known.
    const std::string report = " (report: %DIR%/psx_last_run_report.json)\n";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        // Empty means game.toml gets no [runtime] table. The scheduler rows use this to reach the
        // same result by title as by environment variable.
        std::string runtime;  // [runtime] lines of the title's game.toml
        int exit_code;
        std::vector<std::string> lines;
    } cases[] = {
        {"game code without native code",
         {"PSX_FORCE_INTERP=0"},
         "",
         1,
         {refused, "kestrivel: stopped: FAIL-FAST unknown dispatch: addr=0x80010000 phys=0x00010000 ", report}},
        {"the same survived",
         {"PSX_FORCE_INTERP=0", "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0"},
         "",
         0,
         {refused, "kestrivel runtime: execution completed"}},
        {"exit halt",
         {"PSX_EXIT_HALT=1"},
         "",
         1,
         {"kestrivel: stopped: top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)",
          report}},
        {"fiber scheduler by switch",
         {"PSX_HLE_SCHEDULER=0"},
         "",
         0,
         {"kestrivel: thread scheduler = LLE (host fibers) (PSX_HLE_SCHEDULER)\n",
          "kestrivel runtime: execution completed"}},
        {"fiber scheduler by title",
         {},
         "hle_scheduler = false",
         0,
         {"kestrivel: thread scheduler = LLE (host fibers) (PSX_HLE_SCHEDULER)\n",
          "kestrivel runtime: execution completed"}},
        {"reference CD-ROM DMA without a route",
         {"PSX_CD_DMA_MODEL=octoshock-2.2.2"},
         "",
         2,
         {"[dma-model] invalid source CD model or missing route\n"}},
        {"reference seek and read-start models run without a word",
         {"PSX_CD_TOC_SEEK_MODEL=octoshock-2.2.2", "PSX_CD_EXPLICIT_SEEK_MODEL=octoshock-2.2.2",
          "PSX_CD_READ_START_MODEL=octoshock-2.2.2-pipeline"},
         "",
         0,
         {"kestrivel runtime: execution completed"}},
        {"an unknown reference CD-ROM DMA model",
         {"PSX_CD_DMA_MODEL=other"},
         "",
         2,
         {"[dma-model] invalid source CD model or missing route\n"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        for (std::string& line : c.lines)
            if (const size_t at = line.find("%DIR%"); at != std::string::npos)
                line.replace(at, 5, p.data.string());
        // The table header is added here, so a row holds only the bare key line, such as
        // hle_scheduler = false.
        const fs::path game = p.game("SLUS-00001", c.runtime.empty() ? "" : "[runtime]\n" + c.runtime);
        const auto r = p.run({"--game", game.string(), "--disc", p.disc("d.cue").string()}, c.env);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        // A missing text is reported only here. In the loop below its position is npos, adding 1
        // wraps to 0, and the second search finds nothing again, so that check passes for an
        // absent line.
        EXPECT_TRUE(in_order(r.output, c.lines));
        // Each is said once, at the first time it applies.
        for (const std::string& line : c.lines)
            EXPECT_EQ(r.output.find(line, r.output.find(line) + 1), std::string::npos) << line;
        // Rows with a single expected text also require that no "asks for" message is printed; the
        // reference seek and read-start models are meant to run without comment.
        if (c.lines.size() == 1) {
            EXPECT_EQ(r.output.find("asks for"), std::string::npos) << r.output;
        }
    }
}

// The title's disc speed starts with the game's own code, not during the boot: every read the
// program arms runs at the title's divisor, and the run report holds the low RAM the game found.
// Without a title the boot executable's entry marks the game start all the same.
TEST(SessionRun, TheTitlesDiscSpeedStartsWithTheGame) {
    struct Case {
        const char* name;
        bool with_title;
        // The trailing space is part of the match: without it "div=1" would also accept a divisor
        // such as 16.
        std::string want_divisor;
        std::string low_ram;
    } cases[] = {
        {"title at 2x", true, "div=2 ", "\"low_ram_at_entry\": \""},
        {"no title", false, "div=1 ", "\"low_ram_at_entry\": \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        // Calls the base class's boot_disc directly, because disc() fixes the guest program to
        // smoke and this test needs one that reads from the CD.
        std::vector<std::string> args = {"--disc", p.boot_disc("cd.cue", "cdrom_read").string()};
        if (c.with_title) {
            const fs::path game = p.game("SLUS-00001", "[runtime]\ndisc_speed = \"2x\"");
            args.insert(args.end(), {"--game", game.string()});
        }
        const auto r = p.run(args, {"PSX_RB_CD_BISECT=1"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // Only a title sets a speed, so the line announcing the divisor is expected in that row
        // alone.
        if (c.with_title) {
            EXPECT_NE(r.output.find("kestrivel: disc speed divisor=2 (applied post-BIOS"), std::string::npos);
        }
        size_t reads = 0;
        // Walks through every arming line; continuing from at + 1 steps past the match just
        // handled, or the loop would find it forever.
        for (size_t at = r.output.find("ReadN-arm"); at != std::string::npos; at = r.output.find("ReadN-arm", at + 1)) {
            // Cuts out the one line, so a divisor printed on a later line cannot satisfy the
            // check. If the output ends without a newline, the huge count is clamped and the rest
            // of the text is taken.
            const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
            EXPECT_NE(line.find(c.want_divisor), std::string::npos) << line;
            ++reads;
        }
        // Guards the loop above, which would pass without checking anything if no read were
        // logged.
        EXPECT_EQ(reads, 2u) << r.output;
        // The match stops after the opening quote: it shows that the field is there as a string,
        // not what it holds.
        EXPECT_NE(testsupport::read_text(p.data / "psx_last_run_report.json").find(c.low_ram), std::string::npos);
    }
}

TEST(SessionRun, SecondProgramOfASetOnTheSameCardsIsRefused) {
    Program p;
    p.disc("set1.cue");
    // The disc is named by the title's own list, not by --disc; this list is what makes the
    // program part of a set, here of one disc.
    const fs::path game = p.game("SLUS-00001", "discs = [\"set1.cue\"]\nprogram_discs = [1]");
    // O_CREAT makes the file but not its folder, so open would fail without this.
    fs::create_directories(p.data);
    // This test plays the first program: it holds the folder's lock file as a running program would.
    // (Its own process-wide lock may already belong to another folder from an earlier case.)
    const int held = open((p.data / ".program-set.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    // flock belongs to the open file, so the program's own open of the same path conflicts with
    // it. O_CLOEXEC keeps the child from inheriting this descriptor, and LOCK_NB makes an
    // unexpected holder fail the test at once instead of hanging it.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const auto r = p.run({"--game", game.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(
        in_order(r.output, {"kestrivel: program of a 1-disc set; this build boots 1 of them (first: set disc 1)",
                            "Already running: Another program of this game is running from this folder.",
                            "kestrivel: start refused (already_running)"}));
    // Closing releases the lock, so it must stay after the run; earlier, the program would find
    // the folder free.
    close(held);
}

TEST(SessionRun, LauncherDiscCheck) {
    Program p;
    // The second boot name gives the serial: SLES_012.34 is reported as SLES-01234, which differs
    // from the title's SLUS-00001.
    const fs::path right = p.disc("right.cue"), wrong = p.disc("wrong.iso", "SLES_012.34");
    const fs::path game = p.game("SLUS-00001");
    auto r = p.run({"--launcher-disc-check", "--disc", right.string(), "--game", game.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("launcher-disc-check expected=SLUS-00001 serial=SLUS-00001 verdict=1 iso=1 handoff=0 "
                            "crc_required=0 config=" +
                            game.string() + "\n"),
              std::string::npos)
        << r.output;
    // The wrong disc still reports iso=1: it is readable, and only its serial fails. The exit code
    // follows the verdict, 0 for verdict 1 and 1 for verdict 3.
    r = p.run({"--launcher-disc-check", "--disc", wrong.string(), "--game", game.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("launcher-disc-check expected=SLUS-00001 serial=SLES-01234 verdict=3 iso=1"),
              std::string::npos)
        << r.output;
    // Checked after both runs, so neither a matching nor a failing check may store its disc as a
    // choice.
    EXPECT_FALSE(fs::exists(p.data / "disc.cfg"));
}

// Three runs share one folder and their order matters: a malformed game.toml, then a good one with
// broken settings and an impossible card folder, then a start that completes with what the second
// run left behind.
TEST(SessionRun, ConfigurationAndSettingsAtStartUp) {
    Program p;
    // The table header is never closed, so the TOML parser must fail. The expected message ends at
    // the colon and leaves the parser's own wording open.
    testsupport::write_text(p.dir / "game.toml", "[game\nname=");
    auto r = p.run({"--game", (p.dir / "game.toml").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("kestrivel: failed to load --game " + (p.dir / "game.toml").string() + ": "),
              std::string::npos);
    EXPECT_EQ(r.output.find("kestrivel: start refused"), std::string::npos);  // recorded directly, no box

    fs::create_directories(p.data);
    testsupport::write_text(p.data / "settings.toml", "[video\nbroken");
    // An older backup is planted so that the later check can tell replacing it from leaving it
    // alone.
    testsupport::write_text(p.data / "settings.toml.bad", "older");
    testsupport::write_text(p.dir / "game_options.toml",
                            "[[option]]\nname = \"lives\"\naddr = \"800F0100\"\nsize = 1\n");
    // Writes a good game.toml over the malformed one. The empty id shows up twice: as "(Demo, )"
    // in the loaded line, and in the values file being called game.options rather than being named
    // after an id.
    const fs::path game = p.game("", "[runtime]\nidle_skip = true");
    // Nobody can create a folder under /proc, not even root, so this failure does not depend on
    // who runs the tests.
    r = p.run({"--game", game.string(), "--disc", p.disc("d.iso").string(), "--memcard-dir", "/proc/no/cards"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(in_order(r.output, {"kestrivel: loaded game config " + game.string() + " (Demo, )\n",
                                    "Settings file ignored: settings.toml has a TOML syntax error",
                                    "kestrivel: cannot create --memcard-dir /proc/no/cards: ",
                                    "kestrivel: start refused (memcard_dir)"}));
    // The broken settings are moved aside with their content intact, and settings.toml is gone, so
    // the next run does not meet the same error.
    EXPECT_EQ(testsupport::read_text(p.data / "settings.toml.bad"), "[video\nbroken");
    EXPECT_FALSE(fs::exists(p.data / "settings.toml"));

    // The title asks for idle_skip = true and the environment says 0; the "disabled" line below
    // shows that the environment wins.
    r = p.run({"--game", game.string(), "--disc", p.disc("d.iso").string()}, {"PSX_IDLE_SKIP=0"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("kestrivel: game options persistence armed (1 field(s)) -> " +
                            (p.data / "game.options").string()),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("kestrivel: idle_skip disabled"), std::string::npos);
    // Pins the game's text range as physical addresses: from 0x10000 up to 0x11000, that is 0x1000
    // or 4096 bytes.
    EXPECT_NE(r.output.find("kestrivel: overlay_region_floor = 0x11000 (game text end), text_image_lo = 0x10000\n"),
              std::string::npos);
}

TEST(SessionRun, ChdOfEveryTrackTypeBootsLikeItsCueSheet) {
    const std::string missing = testsupport::chdman_missing();
    // The conversion needs an external tool; a machine without it skips the test, giving the
    // reason, rather than failing it.
    if (!missing.empty()) GTEST_SKIP() << missing;
    Program p;
    mkdisc::DiscSpec spec;
    // The boot name must match the executable added to the disc below. The ;1 is the ISO 9660
    // version suffix and is not part of the name given there.
    const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    spec.files.push_back({"SLUS_000.01", testsupport::read_file(testsupport::guest_exe("bios_hello"))});
    spec.iso.min_sectors = 300;
    // An audio track follows the data, so the converted images have to carry a disc of mixed
    // tracks.
    spec.audio.push_back({mkdisc::pattern_pcm(40, 1), 150, 0, 0});
    const std::initializer_list<std::string> booted = {"kestrivel: disc region NTSC-U (serial SLUS-00001)\n",
                                                       "tty: Hello from Kestrivel\n",
                                                       "kestrivel runtime: execution completed, PC=0x"};
    std::string error;
    const fs::path cue = p.dir / "source.cue";
    // ASSERT, because the cue sheet run uses this file and would only fail again in a less clear
    // way.
    ASSERT_TRUE(mkdisc::write_disc(spec, cue.string(), error)) << error;
    // The cue sheet goes first as the reference. The same list of texts is then required of every
    // CHD, so a difference points at the track type and not at the guest program.
    auto r = p.run({"--disc", cue.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(in_order(r.output, booted));
    for (const testsupport::ChdTrackType& type : testsupport::kChdDataTypes) {
        SCOPED_TRACE(type.type);
        const fs::path chd = testsupport::make_chd(p.dir.path(), type.type, spec, type, error);
        // An empty path is how make_chd reports failure, with the reason in error.
        ASSERT_FALSE(chd.empty()) << error;
        r = p.run({"--disc", chd.string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(in_order(r.output, booted));
        EXPECT_EQ(r.output.find("No ISO9660"), std::string::npos) << r.output;
    }
}

// The settings' Vulkan on a game that does not offer it falls back to OpenGL, and says so; a
// renderer named on the command line decides the run and draws no such line.
TEST(SessionRun, TheVulkanFallbackLineOnlyWhenTheSettingsDecide) {
    const std::string line = "settings requested Vulkan, but this game does not offer Vulkan";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        Program p;
        fs::create_directories(p.data);
        // Both rounds ask for Vulkan in the settings; the only difference is whether the command
        // line names it too.
        testsupport::write_text(p.data / "settings.toml", "[video]\nrenderer = \"vulkan\"\n");
        std::vector<std::string> args = {"--game", p.game("SLUS-00001").string(), "--disc", p.disc("d.cue").string()};
        if (named) args.insert(args.end(), {"--renderer", "vulkan"});
        const auto r = p.run(args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // Compared both ways: the line must appear when named is false and must be absent when it
        // is true.
        EXPECT_EQ(r.output.find(line) != std::string::npos, !named) << r.output;
    }
}

// Guest RAM fields the test programs set: main's return value (7 for the smoke program) and the
// mailbox's result count (2 for smoke, 4 for the bars program).
const char* const kOptionsToml =
    "[[option]]\nname = \"lives\"\naddr = \"800F0008\"\nsize = 1\nmin = 0\nmax = 9\n"
    "[[option]]\nname = \"count\"\naddr = \"800F000C\"\nsize = 1\n";
// Tests compare the whole values file, so this header must match what the runtime writes byte for
// byte.
const char* const kOptionsHead =
    "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

TEST(SessionRun, GameOptionsAreSavedAtExit) {
    Program p;
    testsupport::write_text(p.dir / "game_options.toml", kOptionsToml);
    fs::create_directories(p.data);
    const fs::path values = p.data / "SLUS-00001.options";
    // Both seeds differ from what the guest leaves, 5 against 7 and 1 against 2, so a file that
    // was never rewritten cannot pass.
    testsupport::write_text(values, "lives=5\ncount=1\n");
    const auto r = p.run({"--game", p.game("SLUS-00001").string(), "--disc", p.disc("d.cue").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(in_order(r.output, {"kestrivel: game options persistence armed (2 field(s)) -> " + values.string(),
                                    "kestrivel runtime: execution completed"}));
    // The values come from guest RAM at exit. The 7 also lies inside the declared range of 0 to 9.
    EXPECT_EQ(testsupport::read_text(values), std::string(kOptionsHead) + "lives=7\ncount=2\n");
    // The run report names the program's own return as the end.
    const std::string report = testsupport::read_text(p.data / "psx_last_run_report.json");
    EXPECT_NE(report.find("  \"exit_origin\": \"guest_returned\",\n"), std::string::npos) << report.substr(0, 200);
}

// Ctrl+C, SIGTERM and the terminal going away end the run through the normal shutdown: exit 0, the
// game options saved, the program-set lock released, the run report naming the signal.
TEST(SessionRun, StopSignalsEndThroughTheNormalShutdown) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Program p;
        // The disc is listed in the title below and not passed with --disc, so the run belongs to
        // a set and takes the lock checked further down.
        p.boot_disc("bars.cue", "frame_bars");
        testsupport::write_text(p.dir / "game_options.toml", kOptionsToml);
        const fs::path game = p.game("SLUS-00001", "discs = [\"bars.cue\"]\nprogram_discs = [1]");
        fs::create_directories(p.data);
        const fs::path values = p.data / "SLUS-00001.options";
        testsupport::write_text(values, "count=1\n");
        debugclient::ProgramRun run(p.command({"--game", game.string()}), p.run_options({"PSX_DEBUG_SERVER=1"}));
        const int port = run.port();
        // Running frames: the guest program has set its fields and the run loop polls for signals.
        bool running = run.listening();
        const auto start = std::chrono::steady_clock::now();
        // Asks for the frame counter and reads the digits after the key, whose text is 8
        // characters long. A reply without the key counts as 0, so a failed request just means not
        // running yet.
        auto frame = [&] {
            const std::string reply = debugclient::request_first(port, "{\"cmd\":\"frame\",\"id\":1}");
            const size_t at = reply.find("\"frame\":");
            return at == std::string::npos ? 0ul : std::strtoul(reply.c_str() + at + 8, nullptr, 10);
        };
        while (running && frame() < 20) {
            // After 20 seconds the wait gives up by clearing running, which ends the loop; the
            // failure is reported only after the program has been stopped.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) running = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Seen while the program runs, so that its absence at the end proves a release and not a
        // lock that was never taken.
        EXPECT_TRUE(fs::exists(p.data / ".program-set.lock"));
        const pid_t pid = p.pid();
        EXPECT_NE(pid, 0);
        // A pid of 0 must not reach kill: it would send the signal to the test's own process
        // group.
        if (pid) kill(pid, sig);
        // Quitting over the port would race the signal; a program that never listened is stopped.
        const platform::ProcessResult& r = run.listening() ? run.wait() : run.finish();
        // Placed after the program has ended, so its output is available for the message and no
        // process is left behind.
        ASSERT_TRUE(running) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
        EXPECT_NE(r.output.find(std::string("kestrivel: ") + name + " received, exiting\n"), std::string::npos)
            << r.output;
        const std::string report = testsupport::read_text(p.data / "psx_last_run_report.json");
        // SIGHUP is reported as console_close, not under its own name as the other two are.
        const char* origin = sig == SIGTERM ? "signal_sigterm" : sig == SIGINT ? "signal_sigint" : "console_close";
        // Matches two neighbouring lines as one text: "atexit" shows that the process left by a
        // normal exit, and the origin still names what caused it.
        EXPECT_NE(report.find("  \"reason\": \"atexit\",\n  \"exit_origin\": \"" + std::string(origin) + "\",\n"),
                  std::string::npos)
            << report.substr(0, 200);
        // lives was not in the seeded file and is written as 0, since this program is stopped
        // while it is still drawing and main has returned nothing; count goes from 1 to 4.
        EXPECT_EQ(testsupport::read_text(values), std::string(kOptionsHead) + "lives=0\ncount=4\n");
        EXPECT_FALSE(fs::exists(p.data / ".program-set.lock"));
    }
}

}  // namespace
