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
#include "time_scale.h"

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

namespace {

// Two players meet through automatch and play; the guest's game ends by its exit timer (saying
// goodbye), and the host's launcher, whose automatch room closed with the match, opens at the
// dashboard saying how the match ended.
TEST(OnlineAutomatchRun, AfterTheMatchTheDashboardSaysHowItEnded) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann,p8:b0bs3cr3t:Bob", 1);
    LobbyTestServer server(std::vector<std::string>{"--max-seconds", "170"});
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    Launcher a, b;
    const std::string queued_a = (a.folder.dir / "queued").string(), found_a = (a.folder.dir / "found").string(),
                      found_b = (b.folder.dir / "found").string(), ready = (a.folder.dir / "ready").string(),
                      ended = (a.folder.dir / "ended").string(), done = (a.folder.dir / "done").string();
    const std::string to_online = "wait:30;view:netplay_mode;wait:120;click:678,260;wait:120;";
    auto queue = [&](const std::string& found) {
        return to_online + "click:981,818;wait:30;click:466,416;await:" + found + ";wait:20;click:399,521;wait:30;";
    };
    // The first player queued hosts the room: Ann queues first and presses PLAY once Bob's seat shows
    // the match's link up.
    const std::string script_a = queue(found_a) + "await:" + ready + ";wait:30;click:971,818;await:" + ended +
                                 ";wait:30;shot:a_dash.png;wait:5;quit";
    const std::string script_b = "await:" + queued_a + ";" + queue(found_b) + "shot:b_room.png;await:" + done + ";quit";
    const std::vector<std::string> env = online_loopback_env(server.url());
    std::string sh = a.start("a", script_a, env, "p7 s3cr3t");
    const std::string exit_timer = "PSX_EXIT_AFTER_MS=" + std::to_string(testsupport::scaled_ms(8000));
    sh += b.start("b", script_b, online_loopback_env(server.url(), {exit_timer}), "p8 b0bs3cr3t");
    auto touch_when = [](const std::string& condition, const std::string& file) {
        return condition + " && touch " + testsupport::shell_quote(file) + "\n";
    };
    sh += "while kill -0 $pid_a 2>/dev/null || kill -0 $pid_b 2>/dev/null; do\n" +
          touch_when(a.logged("psx_lobby: automatch queued", 1), queued_a) +
          touch_when(a.logged("psx_lobby: automatch found", 1), found_a) +
          touch_when(b.logged("psx_lobby: automatch found", 1), found_b) +
          touch_when(a.logged("[launcher] seat 2: Connected (link up)", 1), ready) +
          touch_when(a.logged("[launcher] match end: ", 1), ended) +
          touch_when("[ -e " + testsupport::shell_quote(ended) + " ]", done) + "sleep 0.1\ndone\n";
    run_x(a.folder.dir.path(), sh, 160000);
    const std::string out_a = a.out() + a.err(), out_b = b.out() + b.err();
    a.keep("a_dash.png");
    b.keep("b_room.png");
    // The room sent its host's match settings when automatch made it: the first PLAY started the match.
    for (const std::string* out : {&out_a, &out_b})
        EXPECT_EQ(out->find("psx_lobby: launch refused"), std::string::npos) << *out;
    EXPECT_NE(out_b.find("kestrivel: netplay"), std::string::npos) << out_b;
    EXPECT_NE(out_a.find("kestrivel: leaving the automatch room (no host to rematch with)"), std::string::npos)
        << out_a;
    EXPECT_NE(out_a.find("[launcher] match end: The match ended: the other player left or stopped responding. The "
                         "automatch room has closed.\n"),
              std::string::npos)
        << out_a;
    // The dashboard drew it, as the last frame shows.
    EXPECT_GT(trace_rect(a.trace(), "match_end_note")[2], 0) << a.trace();
    EXPECT_NE(a.trace().find("view_0 "), std::string::npos) << a.trace();
    EXPECT_TRUE(fs::exists(a.folder.dir / "a_dash.png")) << out_a;
}

}  // namespace
