/*
 * Runs the lobby server as a child process for one test and plays a second player against it over
 * a hand-written WebSocket connection. The child reports its port through a file in the test's
 * temporary folder, and its standard output is the log that tests read back. The peer's waits go
 * through pump_until, which keeps the in-process lobby client moving on the same thread, so both
 * players can make progress while a test waits for one of them.
 */
#include "lobby_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "netplay/lobby/lobby_client.h"
#include "netplay/qnet/qnet_ws.h"

extern char** environ;

LobbyTestServer::LobbyTestServer(const std::string& misbehave, const std::string& extra_option, const std::string& extra_value) {
    std::vector<std::string> options;
    if (!misbehave.empty()) options.insert(options.end(), {"--misbehave", misbehave});
    // An empty option name drops extra_value as well.
    if (!extra_option.empty()) options.insert(options.end(), {extra_option, extra_value});
    start(options);
}

LobbyTestServer::LobbyTestServer(const std::vector<std::string>& options) { start(options); }

void LobbyTestServer::start(const std::vector<std::string>& options) {
    const std::string exe = testsupport::build_path("tests/lobby_server/lobby_server").string();
    const std::string port_file = (dir_ / "port").string(), log_file = (dir_ / "log.jsonl").string();
    std::vector<std::string> args{exe, "--port", "0", "--port-file", port_file, "--max-seconds", "60"};
    args.insert(args.end(), options.begin(), options.end());
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn;
    // posix_spawn needs the null entry at the end.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 of the child becomes the log file, which is how log() sees what the server
    // prints.
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // If the file does not appear in time, port_ stays 0, which a test can check before it
    // connects.
    testsupport::wait_until([&] { return std::filesystem::exists(dir_ / "port"); }, 5);
    if (std::filesystem::exists(dir_ / "port")) port_ = std::stoi(testsupport::read_text(dir_ / "port"));
}

LobbyTestServer::~LobbyTestServer() {
    psx_lobby_disconnect();
    // A failed spawn leaves -1 here, and kill with -1 would signal every process this user may
    // signal. The waitpid reaps the child, so none is left as a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string LobbyTestServer::log() const {
    return std::filesystem::exists(dir_ / "log.jsonl") ? testsupport::read_text(dir_ / "log.jsonl") : "";
}

RawLobbyPeer::RawLobbyPeer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    const std::string req = "GET /lobby HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    // Read byte by byte, so that a frame sent right behind the HTTP reply stays in the socket for
    // the first WebSocket read.
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd_, &ch, 1, 0) == 1) head += ch;
    // Non-blocking only after the handshake: the read loops below run until nothing waits, and a
    // blocking read there would stop the client's pumping.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawLobbyPeer::~RawLobbyPeer() {
    if (fd_ >= 0) close(fd_);
}

void RawLobbyPeer::send(const std::string& text) { qnet_ws_write_text(fd_, text.c_str(), 1); }

// Messages with another op are dropped on the way, and inbox is not searched; take() keeps them
// instead.
std::string RawLobbyPeer::wait_for(const std::string& op, int timeout_ms) {
    static char buf[70000];
    std::string found;
    const std::string marker = "\"op\":\"" + op + "\"";
    pump_until(
        [&] {
            for (;;) {
                const int n = qnet_ws_read_text(fd_, buf, sizeof buf, nullptr);
                if (n <= 0) return false;
                if (std::string(buf, size_t(n)).find(marker) != std::string::npos) {
                    found.assign(buf, size_t(n));
                    return true;
                }
            }
        },
        timeout_ms);
    return found;
}

void RawLobbyPeer::read() {
    static char buf[70000];
    for (;;) {
        const int n = qnet_ws_read_text(fd_, buf, sizeof buf, nullptr);
        if (n <= 0) return;
        inbox.emplace_back(buf, size_t(n));
    }
}

// Searches from the oldest message, so two with the same op come out in arrival order over two
// calls.
std::string RawLobbyPeer::take(const std::string& op, int timeout_ms) {
    std::string found;
    pump_until(
        [&] {
            read();
            for (size_t i = 0; i < inbox.size(); ++i)
                if (inbox[i].find("\"op\":\"" + op + "\"") != std::string::npos) {
                    found = inbox[i];
                    inbox.erase(inbox.begin() + long(i));
                    return true;
                }
            return false;
        },
        timeout_ms);
    return found;
}

// The order matters: even with a timeout of 0 the client is pumped and done() asked once before
// the clock is checked.
bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        psx_lobby_pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
