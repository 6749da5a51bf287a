// Our test lobby server under the loads that used to stop it, each with the in-process lobby client as
// the player who must still be served: half-sent frames, many rooms and huge names, a queued player
// who leaves, sign-ins at the same moment, idle sockets at the descriptor limit and a reader too
// slow for what it is sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lobby_test_server.h"
#include "netplay/lobby/lobby_account.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_internal.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A TCP connection to the server that sends exactly the bytes it is given.
int raw_connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The client side of a WebSocket upgrade on a raw connection.
bool raw_upgrade(int fd) {
    const std::string req =
        "GET /lobby HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return false;
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &ch, 1, 0) == 1) head += ch;
    return head.find(" 101 ") != std::string::npos;
}

// A masked client frame of a text.
std::string client_frame(const std::string& text) {
    std::string f;
    f += char(0x81);
    if (text.size() <= 125) {
        f += char(0x80 | text.size());
    } else {
        f += char(0x80 | 126);
        f += char(text.size() >> 8);
        f += char(text.size() & 0xFF);
    }
    f += std::string(4, '\0');  // the zero key leaves the payload as it is
    return f + text;
}

// The in-process client connected and welcomed.
bool client_connect(const LobbyTestServer& server, const char* name) {
    psx_lobby_set_display_name(name);
    psx_lobby_set_game_identity("PSX", "1.0");
    if (psx_lobby_connect(server.url().c_str()) != 0) return false;
    return pump_until([] { return psx_lobby_player_id()[0] != '\0'; }, 5000);
}

std::string last_error() { return psx_lobby_join_info()->error; }

int count(const std::string& text, const std::string& marker) {
    int n = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++n;
    return n;
}

struct Client {
    ~Client() { psx_lobby_disconnect(); }
};

// Three connections each stop half-way through a frame; the server goes on serving everyone else.
TEST(LobbyServerHolds, HalfSentFramesStopNobodyElse) {
    Client client;
    LobbyTestServer server;
    ASSERT_GT(server.port(), 0);
    std::vector<int> stuck;
    const std::string half = client_frame("{\"op\":\"list\",\"game_name\":\"PSX\"}").substr(0, 9);
    for (int i = 0; i < 3; ++i) {
        const int fd = raw_connect(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(raw_upgrade(fd));
        ASSERT_EQ(send(fd, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
        stuck.push_back(fd);
    }
    ASSERT_TRUE(client_connect(server, "Ann"));
    // Once the list the connection asks for at its start is in, a list asked for now is answered at once,
    // well within the server's poll time-out. The fastest of five counts: a pause of the machine
    // lengthens the one answer it falls in, a server held by the half frames every one.
    ASSERT_TRUE(pump_until([] { return g_lc.list_total >= 0; }, 3000));
    long fastest = 3000;
    for (int ask = 0; ask < 5; ++ask) {
        g_lc.list_total = -1;
        const Clock::time_point asked = Clock::now();
        psx_lobby_request_list();
        ASSERT_TRUE(pump_until([] { return g_lc.list_total >= 0; }, 3000));
        fastest = std::min(fastest, elapsed_ms(asked));
    }
    EXPECT_LT(fastest, 100);
    for (int fd : stuck) close(fd);
}

// A hundred rooms, one of them with a 20,000-character name: the list comes in pages the client
// asks for, each within its limit, and the client has every room.
TEST(LobbyServerHolds, AHundredRoomsAndAHugeNameArriveInPages) {
    Client client;
    LobbyTestServer server;
    ASSERT_GT(server.port(), 0);
    std::vector<std::unique_ptr<RawLobbyPeer>> hosts;
    for (int i = 0; i < 100; ++i) {
        auto peer = std::make_unique<RawLobbyPeer>(server.port());
        ASSERT_TRUE(peer->open());
        const std::string name = i == 0 ? std::string(20000, 'N') : "Room " + std::to_string(i);
        peer->send("{\"op\":\"hello\",\"display_name\":\"" + name + "\",\"game_name\":\"PSX\"}");
        peer->send("{\"op\":\"create\",\"name\":\"" + name +
                   "\",\"game_name\":\"PSX\",\"game_version\":\"1.0\",\"password\":\"\",\"max_slots\":2,"
                   "\"host_bind\":\"127.0.0.1:7777\"}");
        hosts.push_back(std::move(peer));
    }
    ASSERT_TRUE(testsupport::wait_until([&] { return count(server.log(), "\"op\":\"create\"") == 100; }, 20));
    ASSERT_TRUE(client_connect(server, "Ann"));
    psx_lobby_request_list();
    ASSERT_TRUE(pump_until([] { return psx_lobby_list_count() == 100; }, 5000)) << psx_lobby_list_count();
    EXPECT_EQ(g_lc.list_total, 100);
    EXPECT_EQ(last_error(), "");
    PsxLobbyListEntry first{};
    ASSERT_TRUE(psx_lobby_list_get(0, &first));
    EXPECT_EQ(std::string(first.name), std::string(63, 'N'));
    // Every page the client asked for stayed within what it reads.
    EXPECT_GE(count(server.log(), "\"offset\":"), 3);
}

// A server that sends all of them in one message (as this one did) goes past the client's limit:
// the client says so instead of showing no lobbies.
TEST(LobbyServerHolds, AListOverTheClientsLimitIsSaidNotShownEmpty) {
    Client client;
    LobbyTestServer server("unpaged");
    ASSERT_GT(server.port(), 0);
    std::vector<std::unique_ptr<RawLobbyPeer>> hosts;
    for (int i = 0; i < 80; ++i) {
        auto peer = std::make_unique<RawLobbyPeer>(server.port());
        peer->send("{\"op\":\"create\",\"name\":\"A room with a long enough name " + std::to_string(i) +
                   "\",\"game_name\":\"PSX\",\"game_version\":\"1.0\",\"password\":\"\",\"max_slots\":2,"
                   "\"host_bind\":\"127.0.0.1:7777\"}");
        hosts.push_back(std::move(peer));
    }
    ASSERT_TRUE(testsupport::wait_until([&] { return count(server.log(), "\"op\":\"create\"") == 80; }, 20));
    ASSERT_TRUE(client_connect(server, "Ann"));
    psx_lobby_request_list();
    ASSERT_TRUE(pump_until([] { return !last_error().empty(); }, 5000));
    EXPECT_EQ(last_error(),
              "The lobby server sent a list of lobbies too large to read (over 17806 bytes), so it cannot be shown. "
              "The server needs to send it in pages.");
    EXPECT_EQ(psx_lobby_list_count(), 0);
}

// A player who queues and leaves is forgotten: the next two queued are matched with each other.
TEST(LobbyServerHolds, AQueuedPlayerWhoLeavesJamsNobody) {
    Client client;
    LobbyTestServer server;
    ASSERT_GT(server.port(), 0);
    const std::string fp(64, 'a');
    const std::string queue =
        "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"PSX\",\"game_version\":"
        "\"1.0\",\"disc_fp\":\"" +
        fp + "\",\"ruleset_id\":\"ranked\",\"max_slots\":2}]}";
    {
        RawLobbyPeer gone(server.port());
        gone.send("{\"op\":\"hello\",\"display_name\":\"Gone\",\"game_name\":\"PSX\"}");
        gone.send(queue);
        ASSERT_FALSE(gone.wait_for("automatch_queued").empty());
    }
    RawLobbyPeer bob(server.port());
    bob.send("{\"op\":\"hello\",\"display_name\":\"Bob\",\"game_name\":\"PSX\"}");
    ASSERT_TRUE(client_connect(server, "Ann"));
    psx_lobby_set_disc_fp(fp.c_str());
    psx_lobby_automatch_request_rulesets();
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_ruleset_count() > 0; }, 3000));
    ASSERT_EQ(psx_lobby_automatch_queue("ranked", 0, ""), 0);
    bob.send(queue);
    // Ann (this client) is offered Bob, and Bob Ann: not the player who left.
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 2; }, 5000)) << server.log();
    PsxLobbyFound found{};
    ASSERT_TRUE(psx_lobby_automatch_found_get(&found));
    EXPECT_STREQ(found.opponent_handle, "Bob");
    const std::string offered = bob.take("automatch_found");
    EXPECT_NE(offered.find("\"handle\":\"Ann\""), std::string::npos) << offered;
}

// Two players sign in at the same moment: each challenge has its own nonce, so both proofs hold.
TEST(LobbyServerHolds, TwoSignInsAtOnceBothSucceed) {
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann,p8:b0bs3cr3t:Bob", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    const struct {
        const char* id;
        const char* secret;
    } players[] = {{"p7", "s3cr3t"}, {"p8", "b0bs3cr3t"}};
    char body[2048];
    std::string nonces[2];
    // Both challenges first, then both proofs: the interleaving that one shared nonce lost.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(qnet_account_http_post("127.0.0.1", server.port(), "/auth/challenge",
                                         std::string("{\"player_id\":\"") + players[i].id + "\"}", body, sizeof body),
                  200);
        char nonce[128] = "";
        ASSERT_TRUE(qnet_account_json_field(body, "nonce", nonce, sizeof nonce));
        nonces[i] = nonce;
    }
    EXPECT_NE(nonces[0], nonces[1]);
    for (int i = 0; i < 2; ++i) {
        char proof[65];
        qnet_account_proof(players[i].secret, nonces[i].c_str(), proof);
        const std::string request = std::string("{\"player_id\":\"") + players[i].id + "\",\"nonce\":\"" + nonces[i] +
                                    "\",\"proof\":\"" + proof + "\"}";
        EXPECT_EQ(qnet_account_http_post("127.0.0.1", server.port(), "/auth/session", request, body, sizeof body), 200)
            << players[i].id << " " << body;
        // A nonce is good once, and only for the player it was given to.
        EXPECT_EQ(qnet_account_http_post("127.0.0.1", server.port(), "/auth/session", request, body, sizeof body), 401);
    }
}

// Server CPU time in clock ticks so far.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// More idle sockets than the server has descriptors: it waits calmly at the limit, closes the
// silent ones after their time-out and then serves a new player.
TEST(LobbyServerHolds, IdleSocketsAtTheDescriptorLimitTimeOutAndANewPlayerIsServed) {
    Client client;
    LobbyTestServer server({"--fd-limit", "200", "--handshake-seconds", "2", "--idle-seconds", "2"});
    ASSERT_GT(server.port(), 0);
    std::vector<int> idle;
    for (int i = 0; i < 250; ++i) {
        const int fd = raw_connect(server.port());
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_GE(idle.size(), 200u);
    // At the limit for a second: the server sleeps rather than spins.
    const long before = cpu_ticks(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = cpu_ticks(server.pid()) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks of CPU in one second";
    // A new player connects behind them and is welcomed once idle ones were closed for it.
    ASSERT_TRUE(client_connect(server, "Ann")) << server.log().substr(0, 2000);
    const std::string log = server.log();
    const size_t first_closed = log.find("\"record\":\"handshake_closed\""), ann = log.find("\"display_name\":\"Ann\"");
    ASSERT_NE(first_closed, std::string::npos) << log.substr(0, 2000);
    EXPECT_LT(first_closed, ann);
    for (int fd : idle) close(fd);
}

// A player that never reads while the server has much to tell it is closed, the others served.
TEST(LobbyServerHolds, AReaderTooSlowForItsMessagesIsClosedNotSkipped) {
    Client client;
    LobbyTestServer server;
    ASSERT_GT(server.port(), 0);
    const int slow = raw_connect(server.port());
    ASSERT_GE(slow, 0);
    const int small = 4096;
    setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(raw_upgrade(slow));
    const std::string hello = client_frame("{\"op\":\"hello\",\"display_name\":\"Slow\",\"game_name\":\"PSX\"}");
    send(slow, hello.data(), hello.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(client_connect(server, "Ann"));
    // A third player (of another game, so nothing comes back to it) talks to everyone playing PSX
    // without pause; Ann reads all of it, the slow reader nothing.
    const int talker = raw_connect(server.port());
    ASSERT_GE(talker, 0);
    ASSERT_TRUE(raw_upgrade(talker));
    const std::string intro = client_frame("{\"op\":\"hello\",\"display_name\":\"Talker\",\"game_name\":\"Other\"}");
    send(talker, intro.data(), intro.size(), MSG_NOSIGNAL);
    std::atomic<bool> stop{false};
    std::thread talk([&] {
        const std::string line =
            client_frame("{\"op\":\"server_chat\",\"game_name\":\"PSX\",\"text\":\"" + std::string(500, 'x') + "\"}");
        // About 2 MB a second: nothing a reader that reads cannot follow.
        for (int i = 0; i < 8000 && !stop; ++i) {
            if (send(talker, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const bool closed = pump_until(
        [&] { return count(server.log(), "\"record\":\"slow_reader_closed\",\"player_id\":\"p1\"") == 1; }, 30000);
    stop = true;
    talk.join();
    ASSERT_TRUE(closed) << count(server.log(), "server_chat");
    EXPECT_EQ(count(server.log(), "\"record\":\"slow_reader_closed\",\"player_id\":\"p2\""), 0);
    // Ann was never cut off: her connection still answers.
    g_lc.list_total = -1;
    psx_lobby_request_list();
    EXPECT_TRUE(pump_until([] { return g_lc.list_total >= 0; }, 3000));
    close(slow);
    close(talker);
}

}  // namespace
