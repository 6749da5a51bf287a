// Real launchers under Xvfb signed in to our lobby server: two players queue for "Ranked 1v1" with
// their disc fingerprints and meet in the room automatch makes; a third player, whose disc image is
// another dump, is refused when joining that room and is told why.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "launcher_run_support.h"
#include "lobby_test_server.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using launcher_run::Launcher;
using launcher_run::lines_with;
using launcher_run::online_loopback_env;
using launcher_run::run_x;
using launcher_run::trace_rect;

// The fingerprints (64 hex digits) the server received in messages with this op, in order.
std::vector<std::string> fingerprints(const std::string& log, const std::string& op) {
    std::vector<std::string> out;
    static const std::regex fp("\"disc_fp\":\"([0-9a-f]{64})\"");
    for (const std::string& line : lines_with(log, "\"op\":\"" + op + "\"")) {
        std::smatch m;
        if (std::regex_search(line, m, fp)) out.push_back(m[1]);
    }
    return out;
}

TEST(OnlineAutomatchRun, TwoPlayersMatchOnTheirDiscAndAnotherDumpIsRefusedAtJoin) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann,p8:b0bs3cr3t:Bob,p9:c4r0l:Cat", 1);
    LobbyTestServer server(std::vector<std::string>{"--max-seconds", "150"});
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    Launcher a, b, c;
    // Cat's image holds one more file: another dump of the game, with another track list.
    testsupport::write_text(c.folder.dir / "extra.bin", std::string(300000, 'x'));
    c.disc = c.folder.boot_disc("np.cue", "np_pads", "SLUS_000.01", {{"EXTRA.BIN", c.folder.dir / "extra.bin"}});
    // The shell below makes these files from the logs, so that each launcher acts once the others got
    // there however slowly a loaded machine draws.
    const std::string found_a = (a.folder.dir / "found").string(), found_b = (b.folder.dir / "found").string(),
                      matched = (a.folder.dir / "matched").string(), done = (a.folder.dir / "done").string();
    const std::string to_online = "wait:30;view:netplay_mode;wait:120;click:678,260;wait:120;";
    // Automatch, then the "Ranked 1v1" queue of its list, then Accept once the match is found.
    auto queue = [&](const std::string& found, const char* shot) {
        return to_online + "click:981,818;wait:30;click:466,416;await:" + found +
               ";wait:20;click:399,521;wait:30;await:" + done + ";shot:" + shot + ";quit";
    };
    // Cat refreshes the list and joins the automatch room from its row.
    const std::string script_c =
        "await:" + matched + ";" + to_online + "click:464,818;wait:60;click:716,173;wait:90;shot:c_refused.png;quit";
    const std::vector<std::string> env = online_loopback_env(server.url());
    std::string sh = a.start("a", queue(found_a, "a_room.png"), env, "p7 s3cr3t");
    sh += b.start("b", queue(found_b, "b_room.png"), env, "p8 b0bs3cr3t");
    sh += c.start("c", script_c, env, "p9 c4r0l");
    const std::string log = testsupport::shell_quote(server.log_path().string());
    auto touch_when = [](const std::string& condition, const std::string& file) {
        return condition + " && touch " + testsupport::shell_quote(file) + "\n";
    };
    sh += "while kill -0 $pid_a 2>/dev/null || kill -0 $pid_b 2>/dev/null || kill -0 $pid_c 2>/dev/null; do\n" +
          touch_when(a.logged("psx_lobby: automatch found", 1), found_a) +
          touch_when(b.logged("psx_lobby: automatch found", 1), found_b) +
          touch_when("[ \"$(grep -c '\"op\":\"automatch_accept\"' " + log + ")\" -ge 2 ]", matched) +
          touch_when(c.logged("[launcher] netplay status: ", 1), done) + "sleep 0.1\ndone\n";
    run_x(a.folder.dir.path(), sh, 140000);
    const std::string out_a = a.out() + a.err(), out_b = b.out() + b.err(), out_c = c.out() + c.err();
    const std::string server_log = server.log();
    a.keep("a_room.png");
    b.keep("b_room.png");
    c.keep("c_refused.png");
    // Both queued with their disc's fingerprint: the same disc, the same one.
    const std::vector<std::string> queued = fingerprints(server_log, "automatch_queue");
    ASSERT_EQ(queued.size(), 2u) << server_log;
    EXPECT_EQ(queued[0], queued[1]);
    EXPECT_EQ(out_a.find("cannot queue"), std::string::npos) << out_a;
    // The server's latency probe is timed by the echo's arrival, not by the frame that reads it (which
    // showed 83-309 ms on loopback); a loaded machine still delays the server's own echo a little.
    for (const std::string* out : {&out_a, &out_b}) {
        const std::vector<std::string> probed = lines_with(*out, "psx_lobby: automatch probe 127.0.0.1:");
        ASSERT_FALSE(probed.empty()) << *out;
        const int ms = std::stoi(probed[0].substr(probed[0].find("rtt=") + 4));
        EXPECT_LT(ms, 50) << probed[0];
    }
    // Both accepted.
    EXPECT_EQ(lines_with(server_log, "\"op\":\"automatch_accept\"").size(), 2u) << server_log;
    EXPECT_EQ(lines_with(server_log, "\"accept\":true}").size(), 2u) << server_log;
    // Both sit in the room automatch made, the offer's window closed on both sides.
    for (const Launcher* l : {&a, &b}) {
        EXPECT_NE(l->trace().find("view_7 "), std::string::npos) << l->trace();
        EXPECT_EQ(l->trace().find("automatch_found "), std::string::npos) << l->trace();
    }
    // Cat's join carried another fingerprint and was refused with the reason, shown on the list page.
    const std::vector<std::string> joined = fingerprints(server_log, "join");
    ASSERT_EQ(joined.size(), 1u) << server_log;
    EXPECT_NE(joined[0], queued[0]);
    EXPECT_NE(out_c.find("[launcher] netplay status: Disc dump does not match the host (TOC / tracks). Mount the same "
                         "supported .cue dump.\n"),
              std::string::npos)
        << out_c;
    EXPECT_GT(trace_rect(c.trace(), "netplay_status")[2], 0) << c.trace();
    EXPECT_TRUE(fs::exists(c.folder.dir / "c_refused.png")) << out_c;
}

}  // namespace
