/*
 * Starts copies of the program with fixed command lines and private environments, polls them over
 * their debug ports, and parses the text they print into values that two runs can be compared by.
 * A Player supplies the options and arguments, RollbackPair starts two of them with crossed ports,
 * and the wait helpers repeat a debug request until a tick, frame or memory word is reached.
 * LiveOutput collects text under a mutex while a run is going. The digest checks work on the
 * collected text through lines_with and field_of. OutageRelay forwards datagrams on its own thread
 * and shares only atomics with the test.
 */
#include "netplay_run_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace netplayrun {

// The debug client's port helper draws below the kernel's ephemeral range and holds the number
// from every other test process, for UDP as for TCP.
int free_udp_port() { return debugclient::free_port(); }

namespace {

// Monotonic, so a change of the wall clock cannot stretch or shorten an outage: cut_for_ms stores
// a deadline on this clock and the relay thread compares against it.
long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Writes the chosen port even when it returns -1, so a caller has to look at the descriptor to
// know whether the port is bound.
int bound_udp(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    *port = free_udp_port();
    const sockaddr_in a = loopback(*port);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The end_ members are declared before the sockets, so their zero initializers have already run
// when bound_udp writes the ports through the pointers. In the other declaration order the zeros
// would overwrite the ports.
OutageRelay::OutageRelay(int port_a, int port_b)
    : sock_a_(bound_udp(&end_a_)), sock_b_(bound_udp(&end_b_)), port_a_(port_a), port_b_(port_b) {
    thread_ = std::thread([this] {
        // What A sends to its end goes out of B's end to B, and back the same way.
        pollfd fds[2] = {{sock_a_, POLLIN, 0}, {sock_b_, POLLIN, 0}};
        const sockaddr_in to_b = loopback(port_b_), to_a = loopback(port_a_);
        uint8_t buf[2048];
        while (!stop_) {
            // The 20 ms limit bounds how long the destructor waits for an idle relay to notice
            // stop_. poll skips a negative descriptor, so an end that failed to bind stays silent.
            if (poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
                // Datagrams are read first and then discarded during an outage. Left in the socket
                // queue, they would arrive after it, turning loss into delay.
                if (n <= 0 || steady_ms() < quiet_until_ms_) continue;
                const sockaddr_in& to = i == 0 ? to_b : to_a;
                // Sending from the opposite end's socket makes the datagram come from the address
                // the receiver itself dials: traffic read on sock_a_ leaves by sock_b_ for
                // port_b_.
                sendto(i == 0 ? sock_b_ : sock_a_, buf, size_t(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        }
    });
}

OutageRelay::~OutageRelay() {
    // The thread has to be joined before the sockets close, because it polls and sends on them
    // until it sees the flag.
    stop_ = true;
    thread_.join();
    if (sock_a_ >= 0) close(sock_a_);
    if (sock_b_ >= 0) close(sock_b_);
}

// Replaces the deadline instead of adding to it: a 500 ms cut made 200 ms into a 1000 ms one ends
// the outage 700 ms after its start.
void OutageRelay::cut_for_ms(int ms) { quiet_until_ms_ = steady_ms() + ms; }

Player::Player(const std::string& program, const std::string& serial)
    : folder(KESTRIVEL_PROGRAM),
      disc(folder.boot_disc("np.cue", program)),
      game(folder.game_config("game.toml", serial)) {}

platform::ProcessOptions Player::options(std::vector<std::string> env) const {
    const fs::path home = folder.dir / "home", run = folder.dir / "run";
    fs::create_directories(home);
    fs::create_directories(run);
    // XDG_RUNTIME_DIR is expected to be accessible to its owner alone, while create_directories
    // leaves the mode to the umask.
    chmod(run.c_str(), 0700);
    env.insert(env.begin(), {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "SDL_AUDIODRIVER=dummy",
                             "PSX_DEBUG_SERVER=1"});
    platform::ProcessOptions o = folder.run_options(env);
    o.timeout_ms =
        testsupport::scaled_ms(240000);  // a loaded machine runs the two programs slowly; the waits bound each test
    return o;
}

// Two positions matter to callers: windowed replaces element 1, and rollback_argv overwrites the
// last element as the delay value. A new option belongs between them.
std::vector<std::string> Player::argv(int slot, int bind_port, int peer_port, bool with_disc) const {
    std::vector<std::string> a = {folder.exe.string(), "--headless", "--data-dir", (folder.dir / "data").string()};
    if (with_disc) a.insert(a.end(), {"--game", game.string(), "--disc", disc.string()});
    a.insert(a.end(), {"--netplay", "--net-slot", std::to_string(slot), "--net-bind",
                       "127.0.0.1:" + std::to_string(bind_port), "--net-peer", "127.0.0.1:" + std::to_string(peer_port),
                       "--net-session-id", "7", "--net-delay", std::to_string(kDelay)});
    return a;
}

std::vector<std::string> rollback_argv(const Player& p, int slot, int bind_port, int peer_port) {
    std::vector<std::string> a = p.argv(slot, bind_port, peer_port);
    a[a.size() - 1] = "2";  // --net-delay
    return a;
}

std::vector<std::string> windowed(std::vector<std::string> argv) {
    argv[1] = "--no-launcher";
    argv.insert(argv.begin() + 2, {"--windowed", "--renderer", "software"});
    return argv;
}

long frame_of(int port) {
    return debugclient::int_field(debugclient::request_first(port, R"({"cmd":"frame","id":1})"), "frame");
}

long tick_of(int port) {
    return debugclient::int_field(debugclient::request_first(port, R"({"cmd":"netplay_status","id":9})"), "tick");
}

// Returns an empty vector when the reply has no hex field, so callers check the size before
// indexing. A reply holding "hex":"0A1F" gives the bytes 0x0A and 0x1F; the 7 added to the match
// skips the key and the opening quote.
std::vector<uint8_t> read_ram(int port, uint32_t addr, int len) {
    char a[16];
    std::snprintf(a, sizeof a, "%08X", addr);
    const std::string reply =
        debugclient::request_first(port, std::string("{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x") + a +
                                             "\",\"len\":" + std::to_string(len) + "}");
    std::vector<uint8_t> out;
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos) return out;
    for (size_t i = at + 7; i + 1 < reply.size() && reply[i] != '"'; i += 2)
        out.push_back(uint8_t(std::stoul(reply.substr(i, 2), nullptr, 16)));
    return out;
}

// Little-endian, with i as a byte offset: 58 02 00 00 gives 600. The vector must hold at least i +
// 4 bytes, as nothing is checked here.
uint32_t word_at(const std::vector<uint8_t>& b, size_t i) {
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
}

bool mailbox_done(int port) {
    const std::vector<uint8_t> m = read_ram(port, 0x800F0000u, 16);
    return m.size() == 16 && word_at(m, 12) == 2;
}

std::vector<std::string> lines_with(const std::string& output, const std::string& marker) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = output.find(marker, at)) != std::string::npos) {
        const size_t begin = output.rfind('\n', at);
        const size_t end = output.find('\n', at);
        const size_t from = begin == std::string::npos ? 0 : begin + 1;
        // Without a closing newline, end is npos and the huge count is clamped by substr, so an
        // unfinished last line is returned too.
        out.push_back(output.substr(from, end - from));
        // Resuming at the line's end returns a line once even if it holds the marker twice.
        at = end == std::string::npos ? output.size() : end;
    }
    return out;
}

std::vector<std::string> with(std::vector<std::string> env, const std::string& more) {
    env.push_back(more);
    return env;
}

std::string tail_of(const std::string& out) { return out.size() > 6000 ? out.substr(out.size() - 6000) : out; }

// The key includes its equals sign and the first match wins: "sim=" in "sim=32 core=ab" gives
// "32". A missing key gives an empty string, which std::stol rejects with an exception.
std::string field_of(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t end = line.find_first_of(" )", at + key.size());
    return line.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

std::map<std::string, std::string> final_cores(const std::string& out) {
    std::map<std::string, std::string> core;
    // Assignment overwrites, so a tick printed again after a replay keeps its latest core.
    for (const std::string& l : lines_with(out, "kestrivel: rb live dig local sim="))
        core[field_of(l, "sim=")] = field_of(l, "core=");
    return core;
}

size_t expect_kept_timelines_agree(const std::string& out_a, const std::string& out_b, long from) {
    const std::map<std::string, std::string> ca = final_cores(out_a), cb = final_cores(out_b);
    // The map sorts its keys as text, with "128" before "32", so the highest tick has to be found
    // numerically.
    const auto last = [](const std::map<std::string, std::string>& m) {
        long sim = -1;
        for (const auto& entry : m) sim = std::max(sim, std::stol(entry.first));
        return sim;
    };
    // With last ticks 640 and 608, comparison stops at 480. A log without digests gives -1 here
    // and so a count of 0, which is why callers check the returned count.
    const long settled = std::min(last(ca), last(cb)) - 128;
    size_t compared = 0;
    for (const auto& [sim, core] : ca) {
        const long tick = std::stol(sim);
        const auto it = cb.find(sim);
        if (it == cb.end() || tick < from || tick > settled) continue;
        EXPECT_EQ(core, it->second) << "sim=" << sim;
        ++compared;
    }
    return compared;
}

platform::ProcessOptions LiveOutput::listen(platform::ProcessOptions o) {
    // Replaces any output callback already set in the options, and captures this object by
    // pointer.
    o.on_output = [this](const char* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, size);
    };
    return o;
}

std::string LiveOutput::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

// Counts from the start of the run, not from the call, so waiting for a second occurrence means
// passing 2.
bool LiveOutput::wait_for(const std::string& line, size_t times, int seconds) const {
    return testsupport::wait_until([&] { return debugclient::count_of(text(), line) >= times; }, seconds);
}

// Each side binds the port the other dials. The players are declared before the runs, so they are
// destroyed after them and the folders outlast the programs.
RollbackPair::RollbackPair(const std::vector<std::string>& env_a, const std::vector<std::string>& env_b) {
    ra = std::make_unique<debugclient::ProgramRun>(rollback_argv(a, 0, pa, pb), a.options(env_a));
    rb = std::make_unique<debugclient::ProgramRun>(rollback_argv(b, 1, pb, pa), b.options(env_b));
}

bool RollbackPair::run_to_tick(long tick, int seconds) {
    if (!ra->listening() || !rb->listening()) return false;
    return testsupport::wait_until([&] { return tick_of(ra->port()) >= tick && tick_of(rb->port()) >= tick; }, seconds);
}

bool RollbackPair::run_to_frame(long frame, int seconds) {
    if (!ra->listening() || !rb->listening()) return false;
    return testsupport::wait_until([&] { return frame_of(ra->port()) >= frame && frame_of(rb->port()) >= frame; },
                                   seconds);
}

void expect_live_digests_agree(const std::string& out_a, const std::string& out_b) {
    std::map<std::string, std::string> first;
    size_t compared = 0;
    for (const std::string* out : {&out_a, &out_b})
        for (const std::string& l : lines_with(*out, "kestrivel: rb live dig local sim=")) {
            // emplace keeps the first core seen for a tick, so later prints by either side,
            // replays included, are checked against it; final_cores keeps the last instead.
            const auto [it, fresh] = first.emplace(field_of(l, "sim="), field_of(l, "core="));
            if (fresh) continue;
            EXPECT_EQ(it->second, field_of(l, "core=")) << l;
            ++compared;
        }
    // Guards against passing on logs with almost nothing to compare.
    EXPECT_GE(compared, 10u);
}

}  // namespace netplayrun
