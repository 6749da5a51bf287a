// The real program started by another process: a launch hand-off record (DRAVIK_NETPLAY_LAUNCH)
// settled without a window, headless included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Player {
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    fs::path disc = folder.boot_disc("np.cue", "np_pads");
    fs::path game = folder.game_config("game.toml", "SLUS-00001", "players = 2\n");

    platform::ProcessResult run(std::vector<std::string> args, std::vector<std::string> env) const {
        const fs::path home = folder.dir / "home", run_dir = folder.dir / "run";
        fs::create_directories(home);
        fs::create_directories(run_dir);
        chmod(run_dir.c_str(), 0700);
        env.insert(env.begin(), {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run_dir.string(),
                                 "SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=3000"});
        platform::ProcessOptions o = folder.run_options(env);
        o.timeout_ms = 60000;
        std::vector<std::string> argv = {
            folder.exe.string(), "--headless", "--data-dir", (folder.dir / "data").string(), "--game",
            game.string(),       "--disc",     disc.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return platform::run_process(argv, o);
    }
};

}  // namespace

TEST(NetplayHandoffRun, ARecordThatCannotStartAMatchIsAnsweredInItsStatusFile) {
    Player p;
    const fs::path record = p.folder.dir / "rec_0.json";
    testsupport::write_text(record, "");
    const auto r = p.run({}, {"DRAVIK_NETPLAY_LAUNCH=" + record.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(testsupport::read_text(record.string() + ".status"),
              "{\"ok\":false,\"why\":\"the launch record " + record.string() + " is empty or too large\"}\n");
    EXPECT_NE(r.output.find("netplay handoff: the launch record " + record.string() + " is empty or too large\n"),
              std::string::npos)
        << r.output;
    // Settled without a window and without a game.
    EXPECT_EQ(r.output.find("loading BIOS"), std::string::npos) << r.output;
}

TEST(NetplayHandoffRun, AQueryIsAnsweredInItsAnswerFileWithoutStartingAGame) {
    Player p;
    const fs::path q = p.folder.dir / "q.json";
    const std::string answer = q.string() + ".answer";

    testsupport::write_text(q, "");
    auto r = p.run({"--netplay-query", q.string()}, {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(testsupport::read_text(answer),
              "{\"v\":1,\"engine\":\"kestrivel\",\"handoff\":1,\"error\":\"unknown query\"}\n");
    EXPECT_EQ(r.output.find("loading BIOS"), std::string::npos) << r.output;

    // What this program would send when joining, for the disc of the run.
    testsupport::write_text(q, "{\"handoff_query\":\"identity\"}");
    r = p.run({"--netplay-query", q.string()}, {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string identity = testsupport::read_text(answer);
    EXPECT_EQ(identity.rfind("{\"v\":1,\"engine\":\"kestrivel\",\"handoff\":1,\"join_fields\":{\"disc_fp\":\"", 0), 0u)
        << identity;
    for (const char* member :
         {"\"disc_ok\":true", "\"disc_detail\":\"", "\"ready\":{\"op\":\"set_ready\"", "\"start\":{\"op\":\"start\""})
        EXPECT_NE(identity.find(member), std::string::npos) << member << "\n" << identity;
    EXPECT_EQ(identity.find("\"error\""), std::string::npos) << identity;
    EXPECT_EQ(identity.substr(identity.size() - 2), "}\n");

    // A room without a seat cannot be settled: the lobby client says why.
    testsupport::write_text(q, "{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p1\"}");
    r = p.run({"--netplay-query", q.string()}, {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(testsupport::read_text(answer),
              "{\"v\":1,\"engine\":\"kestrivel\",\"handoff\":1,\"error\":\"the launch "
              "record has no seat\"}\n");
}
