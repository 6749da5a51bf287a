// A debug-server client for tests: one request line per connection, reply read until close.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

// Every time limit below grows by the test time scale (tests/support/time_scale.h).
namespace debugclient {

// A TCP port on 127.0.0.1 that was free a moment ago, held from every other test process for this
// one's life.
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
// The reply lines joined: a reply sent in pieces is one JSON object over several lines.
std::string request_joined(int port, const std::string& line, int timeout_ms = 10000);
// The integer after "key": in a reply line; -1 when missing.
long int_field(const std::string& reply, const std::string& key);
// How many times `what` occurs in the text, overlaps included.
size_t count_of(const std::string& text, const std::string& what);
// Polls the frame counter until it reaches frames or timeout_ms passes.
void wait_frame(int port, long frames, int timeout_ms);
// Asks for a present shot at path and waits until a present served it; the present_shot reply
// (staged) and the present_shot_seq reply that reached its seq (done).
void present_shot_wait(int port, const std::string& path, std::string* staged, std::string* done,
                       int timeout_ms = 20000);

// The program run in a thread of its own with a debug port on a free TCP port ("--debug-port N"
// is appended to argv); quits it over the port and waits for it when finished or destroyed. A
// program still running that never listened is stopped instead of left to its time limit: SIGTERM
// to its process group, SIGKILL after a short grace, a test failure and a line in its output that
// say so.
class ProgramRun {
public:
    ProgramRun(std::vector<std::string> argv, platform::ProcessOptions options, int listen_timeout_ms = 20000);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    int port() const { return port_; }
    // The program's process id while it runs, else 0.
    pid_t pid() const;
    bool listening() const { return listening_; }
    // The first reply line.
    std::string request(const std::string& line) const { return request_first(port_, line); }
    // Quits the program (when it listens, else stops it) and waits for it; what it printed and how
    // it ended.
    const platform::ProcessResult& finish();
    // Waits for a program that ends by itself, without asking it to quit (it may run to its time
    // limit).
    const platform::ProcessResult& wait();
    // Valid once finished.
    const std::string& output() const { return result_.output; }
    // Whether finish had to stop a program that never listened.
    bool stopped() const { return stopped_; }

private:
    void stop_unlistening();

    int port_;
    bool listening_ = false;
    bool stopped_ = false;
    std::atomic<bool> ended_{false};
    std::thread thread_;
    platform::ProcessResult result_;
};

}  // namespace debugclient
