// Real launchers under Xvfb against lobby servers that let them down: one that takes the connection
// and never upgrades it, one that refuses the upgrade with 403. The player is told which, within
// seconds, on the list page. And a host whose guest finds no route to it is told in the room.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "launcher_run_support.h"
#include "lobby_test_server.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using launcher_run::free_udp_port;
using launcher_run::Launcher;
using launcher_run::online_loopback_env;
using launcher_run::run_x;
using launcher_run::trace_rect;

TEST(LobbyFailureRun, AServerThatNeverUpgradesOrRefusesIsNamedOnTheListPage) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    // Sign-in goes through the same port and still works: only the WebSocket upgrade fails.
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann,p8:b0bs3cr3t:Bob", 1);
    LobbyTestServer held("hold"), refusing("no101");
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(held.port(), 0);
    ASSERT_GT(refusing.port(), 0);
    Launcher a, b;
    // Each stays on the list page until it said something (the shell below watches its log).
    auto script = [](const Launcher& l) {
        return "wait:30;view:netplay_mode;wait:120;click:678,260;await:" + (l.folder.dir / "said").string() +
               ";wait:10;shot:list.png;quit";
    };
    const std::vector<std::string> common{"PSX_HOST_REFRESH_HZ=60", "PSX_NET_ADDRESS_LOOKUP=127.0.0.1:9",
                                          "PSX_NET_LOCAL_ADDRESS=127.0.0.1"};
    std::vector<std::string> env_a = common, env_b = common;
    env_a.push_back("PSX_NET_LOBBY_URL=" + held.url());
    env_b.push_back("PSX_NET_LOBBY_URL=" + refusing.url());
    std::string sh = a.start("a", script(a), env_a, "p7 s3cr3t") + b.start("b", script(b), env_b, "p8 b0bs3cr3t");
    // The time each launcher finished signing in and the time it showed a sentence.
    auto stamp = [](const Launcher& l, const std::string& marker, const char* file) {
        const std::string path = testsupport::shell_quote((l.folder.dir / file).string());
        return "[ ! -e " + path + " ] && " + l.logged(marker, 1) + " && date +%s%3N >" + path + "\n";
    };
    sh += "while kill -0 $pid_a 2>/dev/null || kill -0 $pid_b 2>/dev/null; do\n";
    for (const Launcher* l : {&a, &b})
        sh += stamp(*l, "netplay.account: state=2", "signed_in") + stamp(*l, "[launcher] netplay status: The", "said");
    sh += "sleep 0.1\ndone\n";
    run_x(a.folder.dir.path(), sh, 60000);
    a.keep("list.png");
    const struct {
        const Launcher& launcher;
        std::string sentence;
    } cases[] = {
        {a, "The lobby server at " + held.url() + " did not answer as a lobby server (no WebSocket upgrade in 5 s)."},
        {b, "The lobby server at " + refusing.url() + " refused the connection (HTTP 403)."},
    };
    for (const auto& c : cases) {
        const std::string out = c.launcher.out() + c.launcher.err();
        EXPECT_NE(out.find("[launcher] netplay status: " + c.sentence + "\n"), std::string::npos) << out;
        // Shown where the list's status goes, on the page the player is on.
        EXPECT_GT(trace_rect(c.launcher.trace(), "netplay_status")[2], 0) << c.launcher.trace();
        const fs::path signed_in = c.launcher.folder.dir / "signed_in", said = c.launcher.folder.dir / "said";
        ASSERT_TRUE(fs::exists(signed_in) && fs::exists(said)) << out;
        EXPECT_LE(std::stoll(testsupport::read_text(said)) - std::stoll(testsupport::read_text(signed_in)),
                  testsupport::scaled_ms(10000))
            << out;
    }
}

// A guest that joins the room and finds no network route to the host (it reports "fail" and never
// answers ICE): the host's room says which seat cannot be reached, seconds after the report.
TEST(LobbyFailureRun, AGuestWithoutARouteIsNamedInTheHostsRoom) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    const int port = free_udp_port();
    Launcher a;
    const std::string said = (a.folder.dir / "said").string();
    // Host Lobby on a free port, no password; the room stays open until the sentence came.
    const std::string script =
        "wait:30;view:netplay_mode;wait:120;click:678,260;wait:120;click:119,818;wait:30;"
        "click:700,506;key:End;" +
        launcher_run::backspaces(4) + "text:" + std::to_string(port) + ";wait:5;click:546,634;await:" + said +
        ";wait:10;shot:room.png;quit";
    const std::vector<std::string> env = online_loopback_env(server.url());
    const std::string marker = "[launcher] netplay status: Seat 2 (Raw) cannot be reached";
    std::string sh = a.start("a", script, env, "p7 s3cr3t");
    sh += "while kill -0 $pid_a 2>/dev/null; do\n[ ! -e " + testsupport::shell_quote(said) + " ] && " +
          a.logged(marker, 1) + " && date +%s%3N >" + testsupport::shell_quote(said) + "\nsleep 0.1\ndone\n";
    long long reported_ms = -1;
    std::string room;
    std::thread guest([&] {
        // Once Ann's room exists, a guest joins it, reports that it finds no path and stays silent.
        if (!testsupport::wait_until([&] { return server.log().find("\"op\":\"create\"") != std::string::npos; }, 60))
            return;
        RawLobbyPeer raw(server.port());
        raw.wait_for("welcome");
        raw.send("{\"op\":\"hello\",\"display_name\":\"Raw\",\"game_name\":\"Demo\"}");
        raw.send(
            "{\"op\":\"join\",\"lobby_id\":\"L1\",\"password\":\"\",\"guest_bind\":\"127.0.0.1:7778\","
            "\"display_name\":\"Raw\",\"game_name\":\"Demo\",\"game_version\":\"0.1.1\"}");
        room = raw.wait_for("joined", 10000);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        raw.send("{\"op\":\"path_report\",\"path\":\"fail\"}");
        reported_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // Seated until the room's picture is taken.
        testsupport::wait_until([&] { return fs::exists(a.folder.dir / "room.png"); }, 60);
    });
    run_x(a.folder.dir.path(), sh, 90000);
    guest.join();
    a.keep("room.png");
    const std::string out = a.out() + a.err();
    ASSERT_FALSE(room.empty()) << server.log();
    EXPECT_NE(out.find(marker + ": no network path to that player was found. They should check their firewall.\n"),
              std::string::npos)
        << out;
    EXPECT_GT(trace_rect(a.trace(), "netplay_status")[2], 0) << a.trace();
    ASSERT_TRUE(fs::exists(said)) << out;
    EXPECT_LE(std::stoll(testsupport::read_text(said)) - reported_ms, 5000) << out;
}

}  // namespace
