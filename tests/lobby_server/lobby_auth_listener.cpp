#include "tests/lobby_server/lobby_auth_listener.h"

#include <string>

#include "platform/socket.h"

LobbyAuthListener::LobbyAuthListener(LobbyAuth& auth) : auth_(auth) {
    listen_fd_ = platform::tcp_listen_loopback(0, 8, nullptr, nullptr);
    port_ = platform::tcp_local_port(listen_fd_);
    thread_ = std::thread([this] { serve(); });
    // A thread's start allocates too; parking it is safe only once that is done.
    while (!waiting_) std::this_thread::yield();
}

LobbyAuthListener::~LobbyAuthListener() {
    stop_ = true;
    thread_.join();
    platform::tcp_close(listen_fd_);
}

void LobbyAuthListener::serve() {
    std::unique_lock<std::mutex> busy(busy_);
    while (!stop_) {
        busy.unlock();
        waiting_ = true;
        int err = 0;
        const int fd = platform::tcp_accept(listen_fd_, 100, &err);
        busy.lock();
        if (fd < 0) continue;
        std::string request, response;
        for (int waits = 0; waits < 40 && response.empty(); ++waits) {
            if (platform::tcp_wait_readable(fd, 50) != 1) continue;
            char buf[2048];
            const long n = platform::tcp_recv(fd, buf, sizeof buf, &err);
            if (n <= 0) break;
            request.append(buf, size_t(n));
            response = lobby_auth_http_response(auth_, request);
        }
        if (!response.empty()) platform::tcp_send_all(fd, response.data(), response.size(), 4096, 1000, 2000);
        platform::tcp_close_graceful(fd, 200);
    }
}
