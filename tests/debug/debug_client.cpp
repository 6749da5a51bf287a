#include "tests/debug/debug_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "platform/socket.h"
#include "time_scale.h"

namespace debugclient {

namespace {

// Holds a port for the rest of this process: a name in the abstract socket namespace, which every
// test process sees and the kernel drops when the process ends. False when another process holds it.
bool reserve(int port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int n = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "kestrivel-test-port-%d", port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: that is the reservation
}

// The ports below the kernel's ephemeral range, which neither a bind to port 0 nor a connection's
// local end takes; {0, 0} when that range is too small to draw from.
std::pair<int, int> drawable_ports() {
    int low = 0, high = 0;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range >> low >> high)) return {0, 0};
    const int top = std::min(low - 1, 32767);
    return top - 20000 >= 1000 ? std::pair<int, int>{20000, top} : std::pair<int, int>{0, 0};
}

}  // namespace

// A port the kernel chose and this function closed again could be chosen for another test's program
// before this one's binds it, or become a connection's local end; the second program then fails to
// listen and its test talks to the first. So the port is drawn outside the ephemeral range and
// reserved across test processes.
int free_port() {
    // Tests start programs from several threads.
    static std::mutex guard;
    const std::lock_guard<std::mutex> lock(guard);
    static std::mt19937 draw(std::random_device{}());
    static const std::pair<int, int> range = drawable_ports();
    for (int tries = 0; range.first && tries < 1000; ++tries) {
        const int port = range.first + int(draw() % uint32_t(range.second - range.first + 1));
        if (!reserve(port)) continue;
        const int fd = platform::tcp_listen_loopback(port, 1, nullptr, nullptr);
        if (fd < 0) continue;  // something else listens there
        platform::tcp_close(fd);
        return port;
    }
    int port = -1;
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = platform::tcp_listen_loopback(0, 1, nullptr, nullptr);
        port = platform::tcp_local_port(fd);
        platform::tcp_close(fd);
        if (port <= 0 || reserve(port)) break;
    }
    return port;
}

std::string exchange(int port, const std::string& bytes, int timeout_ms, bool close_after_send) {
    timeout_ms = testsupport::scaled_ms(timeout_ms);
    const int fd = platform::tcp_connect("127.0.0.1", port, timeout_ms);
    if (fd < 0) return {};
    platform::tcp_send_all(fd, bytes.data(), bytes.size(), 0, timeout_ms, timeout_ms);
    if (close_after_send) ::shutdown(fd, SHUT_WR);
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::tcp_wait_readable(fd, 100) <= 0) continue;
        const long n = platform::tcp_recv(fd, buf, sizeof buf, nullptr);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    platform::tcp_close(fd);
    return reply;
}

std::vector<std::string> request(int port, const std::string& line, int timeout_ms) {
    const std::string text = exchange(port, line + "\n", timeout_ms);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

std::string request_first(int port, const std::string& line, int timeout_ms) {
    const auto lines = request(port, line, timeout_ms);
    return lines.empty() ? std::string() : lines.front();
}

bool wait_listening(int port, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::milliseconds(timeout_ms));
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = platform::tcp_connect("127.0.0.1", port, 200);
        if (fd >= 0) {
            platform::tcp_close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string request_joined(int port, const std::string& line, int timeout_ms) {
    std::string out;
    for (const std::string& piece : request(port, line, timeout_ms)) out += piece;
    return out;
}

long int_field(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

void wait_frame(int port, long frames, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::milliseconds(timeout_ms));
    while (int_field(request_first(port, "{\"cmd\":\"frame\",\"id\":1}"), "frame") < frames &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void present_shot_wait(int port, const std::string& path, std::string* staged, std::string* done, int timeout_ms) {
    *staged = request_first(port, "{\"cmd\":\"present_shot\",\"id\":5,\"path\":\"" + path + "\"}");
    // The shot is written by a later present: wait for the completed count to reach the request.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::milliseconds(timeout_ms));
    do {
        *done = request_first(port, "{\"cmd\":\"present_shot_seq\",\"id\":6}");
        if (int_field(*done, "seq") >= int_field(*staged, "seq")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
}

namespace {

// The process group leader this process started whose arguments end in "--debug-port <port>"
// (the port is this run's own, so no other run's program matches), or 0.
pid_t child_with_port(int port) {
    const std::string tail = std::string("--debug-port") + '\0' + std::to_string(port) + '\0';
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        if (getpgid(pid) != pid) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        long ppid = 0;
        if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %*c %ld", &ppid) != 1 ||
            ppid != long(getpid()))
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.size() >= tail.size() && args.compare(args.size() - tail.size(), tail.size(), tail) == 0) return pid;
    }
    return 0;
}

bool ended_within(const std::atomic<bool>& ended, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ended;
}

}  // namespace

ProgramRun::ProgramRun(std::vector<std::string> argv, platform::ProcessOptions options, int listen_timeout_ms)
    : port_(free_port()) {
    argv.push_back("--debug-port");
    argv.push_back(std::to_string(port_));
    thread_ = std::thread([this, argv, options] {
        result_ = platform::run_process(argv, options);
        ended_ = true;
    });
    listening_ = wait_listening(port_, listen_timeout_ms);
}

ProgramRun::~ProgramRun() { finish(); }

void ProgramRun::stop_unlistening() {
    // A program that has just been started may not carry its own arguments yet.
    pid_t pid = 0;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(5));
    while (!ended_ && (pid = child_with_port(port_)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended_ || pid == 0) return;
    kill(-pid, SIGTERM);
    const int kGraceMs = testsupport::scaled_ms(2000);
    const bool ended_on_term = ended_within(ended_, kGraceMs);
    if (!ended_on_term) kill(-pid, SIGKILL);
    thread_.join();
    stopped_ = true;
    const std::string note = "debugclient: the program never listened on debug port " + std::to_string(port_) +
                             "; stopped it with " +
                             (ended_on_term ? "SIGTERM" : "SIGKILL after " + std::to_string(kGraceMs) + " ms") + "\n";
    result_.output += note;
    ADD_FAILURE() << note << result_.output;
}

pid_t ProgramRun::pid() const { return ended_ ? 0 : child_with_port(port_); }

const platform::ProcessResult& ProgramRun::finish() {
    if (thread_.joinable()) {
        if (listening_)
            request("{\"cmd\":\"quit\",\"id\":99}");
        else
            stop_unlistening();
    }
    return wait();
}

const platform::ProcessResult& ProgramRun::wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
}

}  // namespace debugclient
