// The program from its command line to a running guest and back, run as a player would: a copy
// of the binary in a temporary program folder with the bundled BIOS beside it and fixture discs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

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
    platform::ProcessResult run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
        args.insert(args.begin(), {exe.string(), "--headless", "--data-dir", data.string()});
        env.push_back("KESTRIVEL_BIOS_DIR=" + (dir / "store").string());
        env.push_back("PSX_FORCE_INTERP=1");  // no compiled code exists for the test program
        platform::ProcessOptions o;
        o.working_dir = dir.path().string();
        o.env = std::move(env);
        o.timeout_ms = 30000;
        return platform::run_process(args, o);
    }
};

// Each text is found after the previous one.
::testing::AssertionResult in_order(const std::string& out, std::initializer_list<std::string> texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = out.find(t, at);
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
    EXPECT_TRUE(in_order(r.output, {"kestrivel runtime: loading BIOS from " + p.bios.string() + "\n",
                                    "kestrivel: renderer backend requested: software (headless)\n",
                                    "kestrivel: runtime disc roster registered=0 selected=0\n",
                                    "kestrivel: disc region NTSC-U (serial SLUS-00001)\n",
                                    "kestrivel: bios_backend=", "kestrivel runtime: executing from PC=0xBFC00000\n",
                                    "kestrivel runtime: execution completed, PC=0x"}));
    EXPECT_EQ(r.output.find("start refused"), std::string::npos);
    EXPECT_TRUE(fs::exists(p.dir / "psx_cps_exit_trace.json"));
    EXPECT_FALSE(fs::exists(p.data / "disc.cfg"));  // a --disc choice is not remembered
}

TEST(SessionRun, BiosBootsAloneWithoutConfigurationOrDisc) {
    Program p;
    const auto r = p.run({});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(in_order(
        r.output, {"kestrivel runtime: loading BIOS from " + p.bios.string(),
                   "kestrivel: runtime disc roster registered=0 selected=0\n",
                   "kestrivel runtime: executing from PC=0xBFC00000\n", "kestrivel runtime: execution completed"}));
    EXPECT_EQ(r.output.find("disc region"), std::string::npos);
}

TEST(SessionRun, RefusedStarts) {
    struct Case {
        const char* name;
        std::string id;
        bool with_disc;
        bool remove_bios;
        std::vector<std::string> env;
        int exit_code;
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
        Program p;
        std::vector<std::string> args = {"--game", p.game(c.id).string()};
        if (c.with_disc) args.insert(args.end(), {"--disc", p.disc("d.iso").string()});
        if (c.remove_bios) fs::remove(p.bios);
        const auto r = p.run(args, c.env);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.output.find(line), std::string::npos) << c.name << ": " << line << "\n" << r.output;
    }
}

TEST(SessionRun, SecondProgramOfASetOnTheSameCardsIsRefused) {
    Program p;
    p.disc("set1.cue");
    const fs::path game = p.game("SLUS-00001", "discs = [\"set1.cue\"]\nprogram_discs = [1]");
    fs::create_directories(p.data);
    // This test plays the first program: it holds the folder's lock file as a running program would.
    // (Its own process-wide lock may already belong to another folder from an earlier case.)
    const int held = open((p.data / ".program-set.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const auto r = p.run({"--game", game.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(
        in_order(r.output, {"kestrivel: program of a 1-disc set; this build boots 1 of them (first: set disc 1)",
                            "Already running: Another program of this game is running from this folder.",
                            "kestrivel: start refused (already_running)"}));
    close(held);
}

TEST(SessionRun, LauncherDiscCheck) {
    Program p;
    const fs::path right = p.disc("right.cue"), wrong = p.disc("wrong.iso", "SLES_012.34");
    const fs::path game = p.game("SLUS-00001");
    auto r = p.run({"--launcher-disc-check", "--disc", right.string(), "--game", game.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("launcher-disc-check expected=SLUS-00001 serial=SLUS-00001 verdict=1 iso=1 handoff=0 "
                            "crc_required=0 config=" +
                            game.string() + "\n"),
              std::string::npos)
        << r.output;
    r = p.run({"--launcher-disc-check", "--disc", wrong.string(), "--game", game.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("launcher-disc-check expected=SLUS-00001 serial=SLES-01234 verdict=3 iso=1"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(p.data / "disc.cfg"));
}

TEST(SessionRun, ConfigurationAndSettingsAtStartUp) {
    Program p;
    testsupport::write_text(p.dir / "game.toml", "[game\nname=");
    auto r = p.run({"--game", (p.dir / "game.toml").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("kestrivel: failed to load --game " + (p.dir / "game.toml").string() + ": "),
              std::string::npos);
    EXPECT_EQ(r.output.find("kestrivel: start refused"), std::string::npos);  // recorded directly, no box

    fs::create_directories(p.data);
    testsupport::write_text(p.data / "settings.toml", "[video\nbroken");
    testsupport::write_text(p.data / "settings.toml.bad", "older");
    testsupport::write_text(p.dir / "game_options.toml",
                            "[[option]]\nname = \"lives\"\naddr = \"800F0100\"\nsize = 1\n");
    const fs::path game = p.game("", "[runtime]\nidle_skip = true");
    r = p.run({"--game", game.string(), "--disc", p.disc("d.iso").string(), "--memcard-dir", "/proc/no/cards"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(in_order(r.output, {"kestrivel: loaded game config " + game.string() + " (Demo, )\n",
                                    "Settings file ignored: settings.toml has a TOML syntax error",
                                    "kestrivel: cannot create --memcard-dir /proc/no/cards: ",
                                    "kestrivel: start refused (memcard_dir)"}));
    EXPECT_EQ(testsupport::read_text(p.data / "settings.toml.bad"), "[video\nbroken");
    EXPECT_FALSE(fs::exists(p.data / "settings.toml"));

    r = p.run({"--game", game.string(), "--disc", p.disc("d.iso").string()}, {"PSX_IDLE_SKIP=0"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("kestrivel: game options persistence armed (1 field(s)) -> " +
                            (p.data / "game.options").string()),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("kestrivel: idle_skip disabled"), std::string::npos);
    EXPECT_NE(r.output.find("kestrivel: overlay_region_floor = 0x11000 (game text end), text_image_lo = 0x10000\n"),
              std::string::npos);
}

}  // namespace
