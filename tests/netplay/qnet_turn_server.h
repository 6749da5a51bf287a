// A private coturn for ICE tests: long-term credentials, loopback only, its own config and folder.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "netplay/qnet/qnet_stun.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the server inherits the test's environment.
extern char** environ;

namespace qnet_test {

// Returns the first executable match in the order listed, or an empty string, which start()
// reports as a missing package.
inline std::string turnserver_binary() {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/turnserver";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

inline int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose. bind does not write its choice back, so getsockname reads it
    // before the socket is closed and the number is left for the server to bind.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Owns the server process and its folder. A pid of -1 means there is no child to stop. When
// start() fails with the child still running, pid stays set and the destructor ends it.
struct TurnServer {
    static constexpr const char* kUser = "kestrivel";
    static constexpr const char* kPassword = "relay-secret";
    pid_t pid = -1;
    int port = 0;
    std::filesystem::path dir;

    // False (with a reason) when turnserver is missing or does not come up.
    bool start(std::string* why) {
        const std::string binary = turnserver_binary();
        if (binary.empty()) {
            *why = "turnserver (package coturn) is not installed";
            return false;
        }
        // Under the test's own temporary folder, where a leftover is seen.
        std::string pattern = (std::filesystem::temp_directory_path() / "qnet_turn_XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string. dir is set only after
        // it succeeds, so the destructor never removes a folder that was not created here.
        if (!mkdtemp(pattern.data())) {
            *why = "no temporary folder";
            return false;
        }
        dir = pattern;
        port = free_udp_port();
        const std::string conf = (dir / "turnserver.conf").string();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the server reads it. The log, pid file and database lie in dir and go
        // away with it.
        std::ofstream(conf) << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" << port
                            << "\nlt-cred-mech\nuser=" << kUser << ":" << kPassword
                            << "\nrealm=kestrivel.test\nallow-loopback-peers\nno-cli\nno-tls\nno-dtls\n"
                               "no-tcp-relay\nsimple-log\nno-stdout-log\nlog-file="
                            << (dir / "turn.log").string() << "\npidfile=" << (dir / "turn.pid").string()
                            << "\nuserdb=" << (dir / "turndb").string() << "\n";
        const char* argv[] = {binary.c_str(), "-c", conf.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server's output is discarded, which keeps it out of the stderr that tests capture.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns the error number. After a failure the content of pid is unspecified,
        // hence the reset below.
        const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid = -1;
            *why = "turnserver did not start";
            return false;
        }
        // coturn holds its port before its threads serve it, and on a loaded machine it stays silent
        // for longer than an ICE agent waits for its allocation: it is ready once it answers STUN.
        QNetExternalIpv4Config probe;
        qnet_external_ipv4_config_init(&probe);
        probe.server_host = "127.0.0.1";
        probe.server_port = uint16_t(port);
        probe.timeout_ms = 1000;
        char address[64];
        // Up to 30 tries of at most 1000 ms each.
        for (int i = 0; i < 30; ++i) {
            if (qnet_external_ipv4_discover(&probe, address, sizeof address) == 0) return true;
            int status = 0;
            // WNOHANG only looks. Once the child has been reaped its number may be reused, so pid
            // is cleared and the destructor signals nothing.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                *why = "turnserver exited at start";
                return false;
            }
        }
        *why = "turnserver did not answer STUN";
        return false;
    }

    ~TurnServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            // Allows 40 * 25 ms, about a second, for an orderly exit. If the loop reaped the
            // child, the next waitpid returns -1 rather than 0 and the SIGKILL is skipped.
            for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (!dir.empty()) {
            // With an error code remove_all reports failures instead of throwing, which a
            // destructor must not do.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

}  // namespace qnet_test
