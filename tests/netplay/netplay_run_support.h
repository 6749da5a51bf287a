// What the two-program netplay tests share: a player's copy of the program on a fixture disc, the
// rollback and windowed variants of its command line, its output as it arrives, and readers for the
// lines and RAM both sides print or hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "debug_client.h"
#include "platform/process.h"
#include "program_folder.h"

namespace netplayrun {

constexpr int kDelay = 4;

// A UDP port on 127.0.0.1 for a program's netplay socket, held from every other test process.
int free_udp_port();

// One player's copy of the program: its folder, fixture disc and private environment.
struct Player {
    testsupport::ProgramFolder folder;
    std::filesystem::path disc;
    std::filesystem::path game;
    explicit Player(const std::string& program = "np_pads", const std::string& serial = "SLUS-00001");
    platform::ProcessOptions options(std::vector<std::string> env) const;
    // Delay-sync over the given ports, headless.
    std::vector<std::string> argv(int slot, int bind_port, int peer_port, bool with_disc = true) const;
};

// Rollback mode: the pacer predicts late inputs instead of waiting for them.
std::vector<std::string> rollback_argv(const Player& p, int slot, int bind_port, int peer_port);
// The same command line with a software window (SDL's dummy video driver needs no display).
std::vector<std::string> windowed(std::vector<std::string> argv);

long frame_of(int port);
// The session's tick from netplay_status; -1 when it does not answer.
long tick_of(int port);
std::vector<uint8_t> read_ram(int port, uint32_t addr, int len);
uint32_t word_at(const std::vector<uint8_t>& b, size_t i);
// The np_pads program's result block says it recorded its 600 frames.
bool mailbox_done(int port);

// The lines of a run's output that contain the marker, in order.
std::vector<std::string> lines_with(const std::string& output, const std::string& marker);
std::vector<std::string> with(std::vector<std::string> env, const std::string& more);
// The last lines of an output, for a failure message.
std::string tail_of(const std::string& out);
// The value after key up to the next space or closing parenthesis.
std::string field_of(const std::string& line, const std::string& key);
// The last core each side printed for every sim: the timeline a side kept after its replays.
std::map<std::string, std::string> final_cores(const std::string& out);
// Where both sides printed a sim's digests from sim `from` on, the timelines they kept agree; the
// number compared. The last 128 ticks of the shorter run are left out: a correction still in flight
// when the programs quit reaches back at most that far (the length of the commit ring).
size_t expect_kept_timelines_agree(const std::string& out_a, const std::string& out_b, long from = 0);

// A program's output as it arrives, so that a test waits for the line that says a step is done
// instead of sleeping. It must outlive the run it listens to.
class LiveOutput {
public:
    platform::ProcessOptions listen(platform::ProcessOptions o);
    std::string text() const;
    bool wait_for(const std::string& line, size_t times, int seconds) const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// A UDP relay on 127.0.0.1 between two players: each dials its own end of the relay, which forwards
// to the other player's port, and drops everything while an outage lasts, as a link that goes quiet.
class OutageRelay {
public:
    OutageRelay(int port_a, int port_b);
    ~OutageRelay();
    int end_for_a() const { return end_a_; }
    int end_for_b() const { return end_b_; }
    void cut_for_ms(int ms);

private:
    int end_a_ = 0, end_b_ = 0;  // set while the sockets below are made
    int sock_a_ = -1, sock_b_ = -1, port_a_, port_b_;
    std::atomic<long long> quiet_until_ms_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Two players in rollback mode over 127.0.0.1, each started with its environment.
struct RollbackPair {
    Player a, b;
    int pa = free_udp_port(), pb = free_udp_port();
    std::unique_ptr<debugclient::ProgramRun> ra, rb;
    RollbackPair(const std::vector<std::string>& env_a, const std::vector<std::string>& env_b);
    // Until both sessions have played past the tick (replays do not count).
    bool run_to_tick(long tick, int seconds);
    bool run_to_frame(long frame, int seconds);
};

// Every live digest line printed by either side for a sim carries the same core: replays and realigns
// reproduce the live ticks exactly, and both machines agree.
void expect_live_digests_agree(const std::string& out_a, const std::string& out_b);

}  // namespace netplayrun
