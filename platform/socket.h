// TCP sockets for local servers and their test clients. Listeners bind 127.0.0.1 only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Listening TCP socket on 127.0.0.1:port (0 = any free port), SO_REUSEADDR, close-on-exec,
// non-blocking. Returns the handle, or -1 with the errno value in *err and the failed step in
// *stage (1 socket, 2 socket option, 3 bind, 4 listen, 5 non-blocking mode); either may be null.
int tcp_listen_loopback(int port, int backlog, int* err, int* stage);
// The local port of a bound socket, or -1.
int tcp_local_port(int fd);
// Waits up to timeout_ms for a connection and accepts it (close-on-exec). Returns the
// handle; -1 on time-out (err 0) or failure (err = errno).
int tcp_accept(int listen_fd, int timeout_ms, int* err);
// Waits up to timeout_ms until the socket has bytes (or the peer closed): 1 ready, 0 time-out,
// -1 failure.
int tcp_wait_readable(int fd, int timeout_ms);
// One recv; returns bytes (0 = closed) or -1 (err = errno).
long tcp_recv(int fd, void* buf, size_t len, int* err);
// Sends everything within deadline_ms, each send limited by a send time-out of
// send_timeout_ms; never raises SIGPIPE. Returns the bytes sent.
size_t tcp_send_all(int fd, const void* data, size_t len, size_t piece, int send_timeout_ms, int deadline_ms);
// Blocking (1) or non-blocking (0) mode; 0 on success.
int tcp_set_blocking(int fd, int blocking);
// Client connect to host:port (dotted IPv4) within timeout_ms; returns the handle or -1.
int tcp_connect(const char* ipv4, int port, int timeout_ms);
void tcp_close(int fd);
// Ends the sending side, reads away what the peer still sends (up to linger_ms) and closes, so
// that unread request bytes do not turn the close into a reset that loses the reply.
void tcp_close_graceful(int fd, int linger_ms);

}  // namespace platform
