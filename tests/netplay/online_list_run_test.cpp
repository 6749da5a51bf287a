// Two real launchers under Xvfb on the online list page of our lobby server, neither pressing
// Refresh: each sees the other come online, and the room one of them makes appears on the other's
// list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_run_support.h"
#include "lobby_test_server.h"
#include "test_support.h"

namespace {

using launcher_run::backspaces;
using launcher_run::ever_traced;
using launcher_run::free_udp_port;
using launcher_run::Launcher;
using launcher_run::online_loopback_env;
using launcher_run::run_x;

TEST(OnlineListRun, TheListFollowsTheServerWhileThePageIsOpen) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann,p8:b0bs3cr3t:Bob", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    const int port = free_udp_port();
    Launcher a, b;
    const std::string a_sees_b = (a.folder.dir / "a_sees_b").string(), done = (a.folder.dir / "done").string();
    const std::string to_online = "wait:30;view:netplay_mode;wait:120;click:678,260;";
    // Ann is online first and alone; once her players list shows Bob too, she hosts a room.
    const std::string script_a = to_online + "await:" + a_sees_b +
                                 ";wait:30;click:119,818;wait:30;click:700,506;key:End;" + backspaces(4) +
                                 "text:" + std::to_string(port) + ";wait:5;click:546,634;await:" + done + ";quit";
    const std::string script_b = "wait:200;" + to_online + "await:" + done + ";shot:b_list.png;quit";
    const std::vector<std::string> env = online_loopback_env(server.url());
    std::string sh = a.start("a", script_a, env, "p7 s3cr3t") + b.start("b", script_b, env, "p8 b0bs3cr3t");
    const std::string trace_a = testsupport::shell_quote((a.folder.dir / "trace.txt").string()),
                      trace_b = testsupport::shell_quote((b.folder.dir / "trace.txt").string());
    // Done once Bob's page shows a room row.
    sh += "while kill -0 $pid_a 2>/dev/null || kill -0 $pid_b 2>/dev/null; do\n" + a.sample("online_row_") +
          b.sample("lobby_row_") + "grep -qs '^online_row_1 ' " + trace_a + " && touch " +
          testsupport::shell_quote(a_sees_b) + "\ngrep -qs '^lobby_row_0 ' " + trace_b + " && touch " +
          testsupport::shell_quote(done) + "\nsleep 0.1\ndone\n";
    run_x(a.folder.dir.path(), sh, 90000);
    b.keep("b_list.png");
    const std::string out_a = a.out() + a.err(), out_b = b.out() + b.err(), server_log = server.log();
    // Nobody pressed Refresh: the list requests after the first ones are the page's own.
    EXPECT_GE(launcher_run::lines_with(server_log, "\"op\":\"list\"").size(), 4u) << server_log;
    // Ann's players list grew to two once Bob came online.
    EXPECT_TRUE(ever_traced(a.samples(), "online_row_1", true)) << a.samples();
    // Bob's list shows Ann's room, made after his page had asked for the list.
    EXPECT_TRUE(ever_traced(b.samples(), "lobby_row_0", true)) << b.samples() << out_b;
    EXPECT_NE(server_log.find("\"op\":\"create\""), std::string::npos) << server_log;
}

}  // namespace
