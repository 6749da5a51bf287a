// A debug-server client for tests: one request line per connection, reply read until close.
#pragma once

#include <string>
#include <vector>

namespace debugclient {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();
// Sends the bytes as they are (no line feed added), optionally half-closes, then reads until the
// server closes. Empty when the connection failed.
std::string exchange(int port, const std::string& bytes, int timeout_ms = 10000, bool close_after_send = false);
// Sends line + "\n" and returns the reply lines (without their line feeds).
std::vector<std::string> request(int port, const std::string& line, int timeout_ms = 10000);
// The first reply line, or "" when there is none.
std::string request_first(int port, const std::string& line, int timeout_ms = 10000);
// Retries a connection until the server accepts or timeout_ms passes.
bool wait_listening(int port, int timeout_ms);

}  // namespace debugclient
