// The account endpoints alone on a loopback port of their own, for tests that need no lobby.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/lobby_server/lobby_auth.h"

class LobbyAuthListener {
public:
    // Returns once the serving thread waits for its first connection.
    explicit LobbyAuthListener(LobbyAuth& auth);
    ~LobbyAuthListener();
    int port() const { return port_; }
    // Holds the serving thread while it waits for a connection, until the lock is dropped. A test
    // that forks holds it across the fork: the sanitizers' allocator has no fork handlers, so a
    // child forked while this thread is inside it inherits the allocator's lock and hangs.
    std::unique_lock<std::mutex> park() { return std::unique_lock<std::mutex>(busy_); }

private:
    void serve();
    LobbyAuth& auth_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> waiting_{false};
    std::mutex busy_;  // held by the serving thread except while it waits for a connection
    std::thread thread_;
};
