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

extern char** environ;

namespace qnet_test {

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
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool udp_port_taken(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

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
        char pattern[] = "/tmp/qnet_turn_XXXXXX";
        if (!mkdtemp(pattern)) {
            *why = "no temporary folder";
            return false;
        }
        dir = pattern;
        port = free_udp_port();
        const std::string conf = (dir / "turnserver.conf").string();
        std::ofstream(conf) << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" << port
                            << "\nlt-cred-mech\nuser=" << kUser << ":" << kPassword
                            << "\nrealm=kestrivel.test\nallow-loopback-peers\nno-cli\nno-tls\nno-dtls\n"
                               "no-tcp-relay\nsimple-log\nno-stdout-log\nlog-file="
                            << (dir / "turn.log").string() << "\npidfile=" << (dir / "turn.pid").string()
                            << "\nuserdb=" << (dir / "turndb").string() << "\n";
        const char* argv[] = {binary.c_str(), "-c", conf.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid = -1;
            *why = "turnserver did not start";
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (udp_port_taken(port)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *why = "turnserver did not open its port";
        return false;
    }

    ~TurnServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

}  // namespace qnet_test
