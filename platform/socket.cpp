/*
 * Wraps the POSIX TCP calls for a small local server and its clients. A server goes from
 * tcp_listen_loopback to tcp_accept, exchanges bytes through tcp_recv and tcp_send_all, and ends
 * with tcp_close_graceful; a client starts at tcp_connect. Waits for a connection, for data or for
 * a connect to finish share one poll helper. Nothing is remembered between calls: a returned
 * handle is a plain descriptor that the caller owns and closes.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {

namespace {

// The steady clock keeps the deadlines right when the system time is changed.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ready (1) also covers an error or hang-up, which poll reports unasked, so the caller's next call
// on the socket tells what really happened.
int wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

}  // namespace

int tcp_listen_loopback(int port, int backlog, int* err, int* stage) {
    int step = 1;
    auto fail = [&](int fd) {
        // errno is saved before close, which may overwrite it.
        if (err) *err = errno;
        if (stage) *stage = step;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(-1);
    step = 2;
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    step = 3;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(fd);
    step = 4;
    if (::listen(fd, backlog) != 0) return fail(fd);
    step = 5;
    if (tcp_set_blocking(fd, 0) != 0) return fail(fd);
    if (err) *err = 0;
    if (stage) *stage = 0;
    return fd;
}

int tcp_local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // After a bind to port 0 this is how the port the kernel picked is found.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

int tcp_accept(int listen_fd, int timeout_ms, int* err) {
    if (err) *err = 0;
    const int r = wait_for(listen_fd, POLLIN, timeout_ms);
    if (r <= 0) {
        if (r < 0 && err) *err = errno;
        return -1;
    }
    // The listener is non-blocking, so a client that vanished after the poll gives an error here
    // and not a hang. On Linux the accepted socket does not inherit that mode and blocks.
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && err) *err = errno;
    return fd;
}

int tcp_wait_readable(int fd, int timeout_ms) { return wait_for(fd, POLLIN, timeout_ms); }

long tcp_recv(int fd, void* buf, size_t len, int* err) {
    for (;;) {
        const ssize_t n = ::recv(fd, buf, len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && err) *err = errno;
        return static_cast<long>(n);
    }
}

size_t tcp_send_all(int fd, const void* data, size_t len, size_t piece, int send_timeout_ms, int deadline_ms) {
    // 2500 ms becomes 2 s and 500000 us.
    timeval tv{send_timeout_ms / 1000, (send_timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto* p = static_cast<const char*>(data);
    size_t sent = 0;
    const int64_t start = now_ms();
    // The deadline is checked between sends only, so a send already waiting can run past it by its
    // own time-out. With len 10 and piece 4 the sends ask for 4, 4 and 2 bytes; a piece of 0 sets
    // no cap.
    while (sent < len && now_ms() - start < deadline_ms) {
        size_t n = len - sent;
        if (piece && n > piece) n = piece;
        const ssize_t r = ::send(fd, p + sent, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        // A time-out or a lost peer ends the loop, and the caller sees it as a count below len.
        if (r <= 0) break;
        sent += static_cast<size_t>(r);
    }
    return sent;
}

int tcp_set_blocking(int fd, int blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    const int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, want) == 0 ? 0 : -1;
}

int tcp_connect(const char* ipv4, int port, int timeout_ms) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ipv4, &addr.sin_addr) != 1) return -1;
    // Non-blocking from the start, so that connect returns at once and poll can apply the
    // time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno == EINPROGRESS) {
        // Writable means only that the attempt has ended; SO_ERROR says whether it succeeded. On a
        // time-out r keeps its failure value and the socket is closed below.
        if (wait_for(fd, POLLOUT, timeout_ms) == 1) {
            int so = 0;
            socklen_t sl = sizeof so;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &sl);
            r = so == 0 ? 0 : -1;
        }
    }
    if (r != 0 || tcp_set_blocking(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void tcp_close(int fd) {
    if (fd >= 0) ::close(fd);
}

void tcp_close_graceful(int fd, int linger_ms) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    const int64_t start = now_ms();
    char sink[4096];
    size_t drained = 0;
    // Two bounds hold: linger_ms for the whole drain, since the time left is worked out anew each
    // round, and about 1 MiB for a peer that keeps sending.
    while (drained < (1u << 20)) {
        const int64_t left = linger_ms - (now_ms() - start);
        if (left <= 0 || wait_for(fd, POLLIN, static_cast<int>(left)) != 1) break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace platform
