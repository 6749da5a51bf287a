// The account endpoints alone on a loopback port of their own, for tests that need no lobby.
#pragma once

#include <atomic>
#include <thread>

#include "tests/lobby_server/lobby_auth.h"

class LobbyAuthListener {
public:
    explicit LobbyAuthListener(LobbyAuth& auth);
    ~LobbyAuthListener();
    int port() const { return port_; }

private:
    void serve();
    LobbyAuth& auth_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
