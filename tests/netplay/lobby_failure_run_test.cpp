// Real launchers under Xvfb against lobby servers that let them down: one that takes the connection
// and never upgrades it, one that refuses the upgrade with 403. The player is told which, within
// seconds, on the list page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_run_support.h"
#include "lobby_test_server.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using launcher_run::Launcher;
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
        EXPECT_LE(std::stoll(testsupport::read_text(said)) - std::stoll(testsupport::read_text(signed_in)), 10000)
            << out;
    }
}

}  // namespace
