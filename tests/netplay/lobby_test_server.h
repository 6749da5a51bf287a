// Our lobby server started as a process of its own for one test, and a raw WebSocket peer that
// plays a second player beside the in-process lobby client.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

class LobbyTestServer {
public:
    // Starts the server on a free loopback port; misbehave names one of its misbehaviours or is empty.
    explicit LobbyTestServer(const std::string& misbehave = "", const std::string& extra_option = "",
                             const std::string& extra_value = "");
    // Starts it with these options added (option, value, ...).
    explicit LobbyTestServer(const std::vector<std::string>& options);
    ~LobbyTestServer();
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/lobby"; }
    std::string log() const;  // every message it received, one JSON line each
    std::filesystem::path log_path() const { return dir_ / "log.jsonl"; }  // the same, as it grows

private:
    void start(const std::vector<std::string>& options);
    testsupport::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class RawLobbyPeer {
public:
    explicit RawLobbyPeer(int port);
    ~RawLobbyPeer();
    bool open() const { return fd_ >= 0; }
    void send(const std::string& text);
    // Reads what waits; returns the first message whose op is the given one (waiting up to
    // timeout_ms while pumping the in-process client), or an empty text.
    std::string wait_for(const std::string& op, int timeout_ms = 3000);
    // Appends every message that waits to inbox, in order, without waiting.
    void read();
    // The first kept message with that op, removed from the inbox (waiting while pumping the client).
    std::string take(const std::string& op, int timeout_ms = 3000);
    std::vector<std::string> inbox;

private:
    int fd_ = -1;
};

// Pumps the in-process client until done() or the time runs out.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000);
