// Account sign-in against the test lobby server's account endpoints. The account record is once per
// process (the secret file is read once, the silent sign-in runs once), so each start of the
// program is a forked child that reports what it saw; the server runs in this process.
#include "netplay/lobby/lobby_account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "lobby_test_server.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_internal.h"
#include "platform/socket.h"
#include "tests/lobby_server/lobby_auth_listener.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs one program start in a child; its report comes back through a pipe. A server thread of
// this process stays parked across the fork when its lock is given.
std::string in_child(const std::function<std::string()>& start, std::unique_lock<std::mutex> parked = {}) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid != 0 && parked) parked.unlock();
    if (pid == 0) {
        close(fds[0]);
        alarm(30);
        const std::string report = start();
        if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : "child failed: " + report;
}

int wait_settled() {
    for (int i = 0; i < 1500 && qnet_account_state() == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return qnet_account_state();
}

// A loopback port with no listener behind it.
int closed_port() {
    const int fd = platform::tcp_listen_loopback(0, 1, nullptr, nullptr);
    const int port = platform::tcp_local_port(fd);
    platform::tcp_close(fd);
    return port;
}

std::string file_or_none(const fs::path& p) { return fs::exists(p) ? testsupport::read_text(p) : "<none>"; }

struct AccountFixture {
    testsupport::TempDir dir;
    LobbyAuth auth;
    LobbyAuthListener server{auth};
    fs::path secret = dir / "netplay_secret";
    std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/lobby";
    std::string key = "127.0.0.1:" + std::to_string(server.port());  // the server's name in the secret file

    std::string child(const std::function<std::string()>& start) { return in_child(start, server.park()); }
    void begin() {
        qnet_account_set_secret_path(secret.c_str());
        qnet_account_init(url.c_str());
    }
    int count(const std::string& path) {
        std::lock_guard<std::mutex> g(auth.lock);
        int n = 0;
        for (const std::string& r : auth.requests) n += r.rfind(path + " ", 0) == 0;
        return n;
    }
};

}  // namespace

TEST(LobbyAccount, LobbyUrlGivesHostAndPort) {
    struct Case {
        const char* url;
        const char* host;
        int port;
    } cases[] = {
        {"ws://lobby.example:9000/lobby", "lobby.example", 9000},
        {"ws://[::1]/lobby", "[::1]", 8765},
        {"ws://[::1]:9100/lobby", "[::1]", 9100},
        {"wss://10.0.0.2", "10.0.0.2", 8765},
        {nullptr, "", 8765},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = 0;
        qnet_account_url_host_port(c.url, &host, &port);
        EXPECT_EQ(host, c.host) << (c.url ? c.url : "null");
        EXPECT_EQ(port, c.port) << (c.url ? c.url : "null");
    }
}

TEST(LobbyAccount, FieldsAreReadByFirstQuotedKeyAndWrittenEscapedWithinTheirLimit) {
    char out[16];
    EXPECT_TRUE(
        qnet_account_json_field("{\"a\":{\"code\" : \"x\\ny\\\"z\"},\"code\":\"late\"}", "code", out, sizeof out));
    EXPECT_STREQ(out, "x\ny\"z");
    EXPECT_FALSE(qnet_account_json_field("{\"code\":17}", "code", out, sizeof out));
    EXPECT_TRUE(qnet_account_json_field("{\"code\":\"0123456789abcdefXYZ\"}", "code", out, sizeof out));
    EXPECT_STREQ(out, "0123456789abcde");
    EXPECT_EQ(qnet_account_json_escape("a\"b\\c\n\td", 100), "a\\\"b\\\\cd");
    // Never cut between a backslash and its character.
    EXPECT_EQ(qnet_account_json_escape("abc\"", 4), "abc");
    EXPECT_EQ(qnet_account_json_escape(std::string(200, 'h').c_str(), 158).size(), 158u);
}

TEST(LobbyAccount, BrowserSignInStoresTheSecretAndTheNextStartSignsInSilently) {
    AccountFixture f;
    // The stand-in browser approves by leaving a mark the server waits for.
    const fs::path bin = f.dir / "bin", mark = f.dir / "opened.txt";
    fs::create_directories(bin);
    testsupport::write_text(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >\"" + mark.string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    f.auth.browser_mark = mark.string();
    const std::string path_env = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

    // No sign-in offered: said so, and the account is unavailable.
    f.auth.offers_sign_in = false;
    EXPECT_EQ(f.child([&] {
                  f.begin();
                  qnet_account_login_begin();
                  const int state = wait_settled();
                  return std::to_string(state) + " " + std::to_string(qnet_account_available()) + " " +
                         qnet_account_error();
              }),
              "3 0 This lobby server does not offer Discord sign-in.");

    f.auth.offers_sign_in = true;
    EXPECT_EQ(f.child([&] {
                  setenv("PATH", path_env.c_str(), 1);
                  f.begin();
                  const int begun = qnet_account_login_begin();
                  const int state = wait_settled();
                  return std::to_string(begun) + " " + std::to_string(state) + " " +
                         std::to_string(qnet_account_available()) + " " + qnet_account_handle() + " " +
                         qnet_account_username() + " " + qnet_account_session();
              }),
              "0 2 1 Ann p7#0001 sess-p7-1");
    EXPECT_EQ(f.auth.polls, 3);
    EXPECT_EQ(testsupport::read_text(mark), "http://127.0.0.1/approve?code=c1\n");
    EXPECT_EQ(file_or_none(f.secret), "p7 s3cr3t " + f.key + "\n");
    struct stat st {};
    ASSERT_EQ(stat(f.secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next start proves the secret without sending it, once however often it pumps.
    EXPECT_EQ(f.child([&] {
                  f.begin();
                  qnet_account_pump();
                  const int state = wait_settled();
                  qnet_account_pump();
                  return std::to_string(state) + " " + qnet_account_session() + " " + qnet_account_handle();
              }),
              "2 sess-p7-2 Ann");
    EXPECT_EQ(f.count("/auth/challenge"), 1);
    EXPECT_EQ(f.count("/auth/session"), 1);
    for (const std::string& r : f.auth.requests) EXPECT_EQ(r.find("s3cr3t"), std::string::npos) << r;

    // A handle change and a sign-out go through the same proof; sign-out revokes and forgets.
    EXPECT_EQ(f.child([&] {
                  f.begin();
                  const int taken = qnet_account_set_handle("Ann Lee");
                  const std::string refused = qnet_account_error();
                  const int changed = qnet_account_set_handle("Annie");
                  const std::string handle = qnet_account_handle();
                  const int empty = qnet_account_set_handle("");
                  qnet_account_sign_out();
                  for (int i = 0; i < 300 && fs::exists(f.secret); ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  return std::to_string(taken) + " " + refused + "|" + std::to_string(changed) + " " + handle + "|" +
                         std::to_string(empty) + "|" + std::to_string(qnet_account_state());
              }),
              "-1 That name can't be used. Please pick another one.|0 Annie|-1|0");
    EXPECT_FALSE(fs::exists(f.secret));
    EXPECT_EQ(f.auth.secrets.count("p7"), 0u);
}

TEST(LobbyAccount, RejectedSecretIsForgottenAndAnUnreachableServerKeepsIt) {
    AccountFixture f;
    // This server's own line (with CR LF) among another server's: only its own goes.
    testsupport::write_text(f.secret, "p9 hunter2 " + f.key + "\r\np9 other 10.0.0.9:8765\n");
    f.auth.secrets["p9"] = "hunter2";
    f.auth.challenge_status = 404;
    EXPECT_EQ(f.child([&] {
                  f.begin();
                  qnet_account_pump();
                  return std::to_string(wait_settled()) + " [" + qnet_account_error() + "]";
              }),
              "0 []");
    EXPECT_EQ(f.count("/auth/challenge"), 1);
    EXPECT_NE(f.auth.requests.at(0).find("\"player_id\":\"p9\""), std::string::npos);
    EXPECT_EQ(file_or_none(f.secret), "p9 other 10.0.0.9:8765\n");
    // A line of an older file names no server: a server that rejects it may not be the one that gave
    // it, so it stays.
    testsupport::write_text(f.secret, "p9 hunter2\n");
    EXPECT_EQ(f.child([&] {
        f.begin();
        qnet_account_pump();
        return std::to_string(wait_settled());
    }),
              "0");
    EXPECT_EQ(file_or_none(f.secret), "p9 hunter2\n");

    // A port nobody listens on: three attempts, 250 ms and 750 ms apart, then state 3.
    testsupport::write_text(f.secret, "p9 hunter2\n");
    const int closed = closed_port();
    EXPECT_EQ(
        f.child([&] {
            qnet_account_set_secret_path(f.secret.c_str());
            qnet_account_init(("ws://127.0.0.1:" + std::to_string(closed) + "/lobby").c_str());
            const auto t0 = std::chrono::steady_clock::now();
            qnet_account_pump();
            const int state = wait_settled();
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            return std::to_string(state) + " " + (ms >= 950 && ms < 4000 ? "about 1 s" : std::to_string(ms)) + " " +
                   qnet_account_error();
        }),
        "3 about 1 s Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
    EXPECT_EQ(file_or_none(f.secret), "p9 hunter2\n");

    // A line without a space holds no identity: nothing is tried.
    testsupport::write_text(f.secret, "justoneword\n");
    EXPECT_EQ(f.child([&] {
                  f.begin();
                  qnet_account_pump();
                  return std::to_string(qnet_account_state());
              }),
              "0");
}

// Two lobby servers, each with its own account for the player: pointing the program at one never
// costs the other's sign-in, in later starts nor when the server changes while it runs.
TEST(LobbyAccount, EachServerKeepsItsOwnSignIn) {
    AccountFixture a;
    LobbyAuth other_auth;
    LobbyAuthListener other{other_auth};
    const std::string other_url = "ws://127.0.0.1:" + std::to_string(other.port()) + "/lobby",
                      other_key = "127.0.0.1:" + std::to_string(other.port());
    a.auth.secrets["p7"] = "s3cr3t";
    testsupport::write_text(a.secret, "p7 s3cr3t " + a.key + "\n");
    // The other server does not know p7 (it would answer 404): it is not even asked.
    other_auth.challenge_status = 404;
    EXPECT_EQ(in_child([&] {
                  qnet_account_set_secret_path(a.secret.c_str());
                  qnet_account_init(other_url.c_str());
                  qnet_account_pump();
                  return std::to_string(wait_settled());
              }),
              "0");
    EXPECT_TRUE(other_auth.requests.empty());
    EXPECT_EQ(file_or_none(a.secret), "p7 s3cr3t " + a.key + "\n");
    // Its own sign-in is added beside the first server's.
    testsupport::write_text(a.secret, "p7 s3cr3t " + a.key + "\np8 b0b " + other_key + "\n");
    other_auth.challenge_status = 200;
    other_auth.secrets["p8"] = "b0b";
    a.auth.handles["p7"] = "Ann";
    other_auth.handles["p8"] = "Bob";
    // One run: signed in on the first server, then pointed at the other, then back.
    EXPECT_EQ(a.child([&] {
        auto sign_in = [](const std::string& url) {
            qnet_account_init(url.c_str());
            for (int i = 0; i < 200 && qnet_account_state() != 1; ++i) {
                qnet_account_pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const int state = wait_settled();
            return std::to_string(state) + " " + qnet_account_handle();
        };
        qnet_account_set_secret_path(a.secret.c_str());
        const std::string first = sign_in(a.url);
        const std::string second = sign_in(other_url);
        const std::string back = sign_in(a.url);
        return first + "|" + second + "|" + back;
    }),
              "2 Ann|2 Bob|2 Ann");
    EXPECT_EQ(file_or_none(a.secret), "p7 s3cr3t " + a.key + "\np8 b0b " + other_key + "\n");
}

TEST(LobbyAccount, OnlyWebPagesAreOpened) {
    EXPECT_EQ(qnet_open_url("file:///etc/passwd"), 0);
    EXPECT_EQ(qnet_open_url(nullptr), 0);
}

// The lobby server's own port answers the account endpoints; a signed-in player's hello carries the
// session, after the browser sign-in and after the silent one of the next start.
TEST(LobbyAccount, TheHelloCarriesTheSessionOfASignInOnTheLobbyPort) {
    testsupport::TempDir dir;
    const fs::path bin = dir / "bin", secret = dir / "netplay_secret";
    fs::create_directories(bin);
    testsupport::write_text(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path_env = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    setenv("LOBBY_AUTH_PENDING", "0", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_AUTH_PENDING");
    ASSERT_GT(server.port(), 0);
    const auto start = [&](bool browser) {
        return in_child([&] {
            setenv("PATH", path_env.c_str(), 1);
            qnet_account_set_secret_path(secret.c_str());
            qnet_account_init(server.url().c_str());
            if (browser)
                qnet_account_login_begin();
            else
                qnet_account_pump();
            const int state = wait_settled();
            psx_lobby_set_display_name("Ann");
            psx_lobby_set_game_identity("PSX", "1.0");
            psx_lobby_connect(server.url().c_str());
            pump_until([] { return psx_lobby_player_id()[0] != '\0'; });
            pump_until([] { return false; }, 200);
            psx_lobby_disconnect();
            return std::to_string(state) + " " + qnet_account_session();
        });
    };
    EXPECT_EQ(start(true), "2 sess-p7-1");
    EXPECT_EQ(file_or_none(secret), "p7 s3cr3t 127.0.0.1:" + std::to_string(server.port()) + "\n");
    EXPECT_EQ(start(false), "2 sess-p7-2");
    const std::string log = server.log();
    EXPECT_NE(log.find("\"session\":\"sess-p7-1\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"session\":\"sess-p7-2\""), std::string::npos) << log;
}
