// A real launcher under Xvfb that hosts an online room with its guests reaching it through the
// router (Network Settings): the host asks the router for a port mapping (our own UPnP IGD on
// loopback), advertises the address it got, and removes the mapping when it leaves the room.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "launcher_run_support.h"
#include "lobby_test_server.h"
#include "reach_fakes.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using launcher_run::backspaces;
using launcher_run::free_udp_port;
using launcher_run::Launcher;
using launcher_run::online_loopback_env;
using launcher_run::run_x;

bool has_action(reachfake::Igd& igd, const std::string& action) {
    for (const std::string& a : igd.actions())
        if (a.size() >= action.size() && a.compare(a.size() - action.size(), action.size(), action) == 0) return true;
    return false;
}

TEST(OnlinePortMapRun, AHostRelayingThroughItsRouterMapsThePortAndRemovesItOnLeaving) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    reachfake::Igd igd({});
    const int port = free_udp_port();
    Launcher a;
    const std::string mapped = (a.folder.dir / "mapped").string(), removed = (a.folder.dir / "removed").string();
    // Network Settings: the router box ticked and saved; then Host Lobby on a free port; Leave Lobby
    // once the router mapped the port.
    const std::string script =
        "wait:30;view:netplay_mode;wait:120;click:678,260;wait:120;click:309,818;wait:30;"
        "click:310,470;wait:10;click:489,520;wait:60;click:119,818;wait:30;click:700,506;"
        "key:End;" +
        backspaces(4) + "text:" + std::to_string(port) + ";wait:5;click:546,634;await:" + mapped +
        ";wait:30;click:98,818;await:" + removed + ";wait:10;quit";
    const std::vector<std::string> env = online_loopback_env(
        server.url(), {"QNET_HOST_RELAY_IGD_URL=" + igd.description_url(), "QNET_HOST_RELAY_STUN=127.0.0.1:9"});
    std::string sh = a.start("a", script, env, "p7 s3cr3t") + "wait $pid_a\n";
    // The router's side, watched from here: the script goes on once it saw each call.
    std::atomic<bool> ended{false};
    std::thread router([&] {
        testsupport::wait_until([&] { return ended || has_action(igd, "#AddPortMapping"); }, 80);
        testsupport::write_text(mapped, "");
        testsupport::wait_until([&] { return ended || has_action(igd, "#DeletePortMapping"); }, 80);
        testsupport::write_text(removed, "");
    });
    run_x(a.folder.dir.path(), sh, 90000);
    ended = true;
    router.join();
    const std::string out = a.out() + a.err(), server_log = server.log();
    const std::vector<std::string> actions = igd.actions();
    std::string seen;
    for (const std::string& action : actions) seen += action + "\n";
    // The choice was saved with the other network settings.
    const fs::path saved = a.data / "saves/netplay/network settings";
    EXPECT_NE((fs::exists(saved) ? testsupport::read_text(saved) : "").find("relay_via=router\n"), std::string::npos);
    // The room's caps carried the host relay without ICE, so the host port asked the router: mapped,
    // its public address read, and the mapping removed on leaving, in that order.
    EXPECT_NE(server_log.find("\"relay\":\"host\""), std::string::npos) << server_log;
    EXPECT_EQ(server_log.find("\"relay_via\":\"ice\""), std::string::npos) << server_log;
    ASSERT_GE(actions.size(), 3u) << seen << out;
    const auto at = [&](const std::string& action) {
        for (size_t i = 0; i < actions.size(); ++i)
            if (actions[i].size() >= action.size() &&
                actions[i].compare(actions[i].size() - action.size(), action.size(), action) == 0)
                return int(i);
        return -1;
    };
    EXPECT_GE(at("#AddPortMapping"), 0) << seen;
    EXPECT_GT(at("#GetExternalIPAddress"), at("#AddPortMapping")) << seen;
    EXPECT_GT(at("#DeletePortMapping"), at("#GetExternalIPAddress")) << seen;
    // The address the router gave is what the lobby was told to send guests to.
    EXPECT_NE(server_log.find("\"host_endpoint\":\"203.0.113.7:" + std::to_string(port) + "\""), std::string::npos)
        << server_log;
}

}  // namespace
