// A real launcher under Xvfb that cannot create its LAN room, two ways at once on one screen: its
// UDP port is held by the test, or its mod plan cannot be made (more enabled mods than a room's
// match settings carry). The Host Lobby modal's status line says why, and so does stderr.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher_run_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using launcher_run::backspaces;
using launcher_run::Launcher;
using launcher_run::offer_port;
using launcher_run::run_x;
using launcher_run::trace_enabled;

// Holds a UDP port on every address, as another program would.
struct HeldPort {
    int fd = -1;
    explicit HeldPort(int port) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(port));
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~HeldPort() {
        if (fd >= 0) close(fd);
    }
};

// Positions come from the launcher's item trace of the same pages at the same window size.
TEST(LobbyCreateRun, ABusyPortAndAFailedModPlanAreShownAndLogged) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    Launcher busy, plan;
    const int busy_port = launcher_run::free_udp_port(), plan_port = launcher_run::free_udp_port();
    ASSERT_NE(busy_port, plan_port);
    const HeldPort held(busy_port);
    ASSERT_GE(held.fd, 0) << busy_port;
    offer_port(busy, busy_port, "127.0.0.1");
    offer_port(plan, plan_port, "127.0.0.1");
    plan.folder.game_config("game.toml", "SLUS-00001", "players = 2\n[netplay]\ncontent_negotiation = true\n");
    for (int i = 0; i < 13; ++i) {
        const std::string id = "np.many" + std::to_string(i);
        const fs::path dir = plan.folder.dir / "mods/installed" / id / "1.0.0";
        fs::create_directories(dir);
        testsupport::write_text(dir / "manifest.toml", "format_version = 13\nid = \"" + id +
                                                           "\"\nversion = \"1.0.0\"\nname = \"Many " +
                                                           std::to_string(i) +
                                                           "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"on\"\n"
                                                           "name = \"On\"\ndefault_enabled = true\n");
    }
    // The LAN page, the player's name, then Host Lobby on 127.0.0.1 and Create Lobby.
    const auto script = [](const std::string& shot) {
        return "wait:30;view:netplay_mode;wait:10;click:234,260;wait:20;click:550,500;wait:5;text:Ann;wait:5;"
               "click:573,550;wait:20;click:119,818;wait:20;click:625,481;key:End;" +
               backspaces(9) + "text:127.0.0.1;wait:5;click:546,609;wait:30;shot:" + shot + ";wait:5;quit";
    };
    const std::vector<std::string> env{"PSX_HOST_REFRESH_HZ=60", "PSX_NET_LAN_BROADCAST=127.0.0.1"};
    std::string sh = busy.start("busy", script("busy.png"), env) + plan.start("plan", script("plan.png"), env);
    sh += "wait $pid_busy\nwait $pid_plan\n";
    run_x(busy.folder.dir.path(), sh, 120000);
    busy.keep("busy.png");
    plan.keep("plan.png");

    for (const Launcher* l : {&busy, &plan}) {
        // The modal stayed open with its status line under the buttons, and no room was made.
        const std::string trace = l->trace();
        EXPECT_EQ(trace_enabled(trace, "host_create"), 1) << trace;
        EXPECT_EQ(trace_enabled(trace, "host_create_status"), 1) << trace;
        EXPECT_FALSE(fs::exists(l->data / "netplay_lan_lobby.txt"));
    }
    const std::string busy_err = busy.err(), plan_err = plan.err();
    EXPECT_NE(busy_err.find("kestrivel: cannot create LAN lobby: UDP port " + std::to_string(busy_port) +
                            " is already in use\n"),
              std::string::npos)
        << busy_err;
    EXPECT_NE(plan_err.find("kestrivel: cannot create modded lobby: too many enabled mods for lobby caps\n"),
              std::string::npos)
        << plan_err;
    EXPECT_EQ(plan_err.find("cannot create LAN lobby"), std::string::npos) << plan_err;
    // The modal's status line, as its log line gives it: the reason, not a bare "could not".
    EXPECT_NE(busy_err.find("[launcher] host lobby status: Port " + std::to_string(busy_port) +
                            " is already in use. Choose a different port for this LAN lobby.\n"),
              std::string::npos)
        << busy_err;
    EXPECT_NE(plan_err.find("[launcher] host lobby status: Could not create lobby: too many enabled mods for lobby "
                            "caps.\n"),
              std::string::npos)
        << plan_err;
}

}  // namespace
