// The real launcher signs in silently with the secret saved beside the program, against our lobby
// server's account endpoints on its own port; another server never costs it that sign-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lobby_test_server.h"
#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

TEST(LobbySigninRun, TheNetplayPageSignsInWithTheSavedSecret) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    const fs::path disc = folder.boot_disc("np.cue", "np_pads");
    const fs::path game = folder.game_config("game.toml", "SLUS-00001", "players = 2\n");
    testsupport::write_text(folder.exe.parent_path() / "netplay_secret", "p7 s3cr3t\n");
    const fs::path home = folder.dir / "home", run = folder.dir / "run";
    fs::create_directories(home);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    platform::ProcessOptions o = folder.run_options(
        {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "SDL_AUDIODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60",
         "PSX_NET_LOBBY_URL=" + server.url(),
         "LNG_SCRIPT=wait:30;view:netplay_mode;wait:240;shot:" + (folder.dir / "mode.png").string() + ";quit"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    const platform::ProcessResult r = platform::run_process(
        testsupport::xvfb_run(folder.dir.path(), "-screen 0 1280x1024x24",
                              {folder.exe.string(), "--launcher", "--windowed", "--data-dir",
                               (folder.dir / "data").string(), "--game", game.string(), "--disc", disc.string()}),
        o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const size_t working = r.output.find("netplay.account: state=1\n");
    const size_t signed_in = r.output.find("netplay.account: state=2\n");
    EXPECT_NE(working, std::string::npos) << r.output;
    EXPECT_NE(signed_in, std::string::npos) << r.output;
    EXPECT_LT(working, signed_in) << r.output;
    const std::string log = server.log();
    EXPECT_NE(log.find("{\"from\":\"http\",\"msg\":{\"path\":\"/auth/challenge\"}}"), std::string::npos) << log;
    EXPECT_NE(log.find("{\"from\":\"http\",\"msg\":{\"path\":\"/auth/session\"}}"), std::string::npos) << log;
    EXPECT_EQ(testsupport::read_text(folder.exe.parent_path() / "netplay_secret"), "p7 s3cr3t\n");
    if (const char* keep = std::getenv("KEEP_SHOT"))
        if (fs::exists(folder.dir / "mode.png"))
            fs::copy_file(folder.dir / "mode.png", std::string(keep) + ".mode.png",
                          fs::copy_options::overwrite_existing);

    // The program pointed at another lobby server, one that does not know the account: that server is
    // not asked about it, the player is not signed in there, and the sign-in saved for the first
    // server stays for it.
    const std::string saved = "p7 s3cr3t 127.0.0.1:" + std::to_string(server.port()) + "\n";
    testsupport::write_text(folder.exe.parent_path() / "netplay_secret", saved);
    LobbyTestServer other;
    ASSERT_GT(other.port(), 0);
    for (std::string& e : o.env)
        if (e.rfind("PSX_NET_LOBBY_URL=", 0) == 0) e = "PSX_NET_LOBBY_URL=" + other.url();
    const platform::ProcessResult again = platform::run_process(
        testsupport::xvfb_run(folder.dir.path(), "-screen 0 1280x1024x24",
                              {folder.exe.string(), "--launcher", "--windowed", "--data-dir",
                               (folder.dir / "data").string(), "--game", game.string(), "--disc", disc.string()}),
        o);
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(again.output.find("netplay.account: state=2\n"), std::string::npos) << again.output;
    EXPECT_EQ(other.log().find("/auth/"), std::string::npos) << other.log();
    EXPECT_EQ(testsupport::read_text(folder.exe.parent_path() / "netplay_secret"), saved);
}
