/*
 * Puts both ends of a LAN lobby test on the loopback interface: raw datagram sockets in the test
 * process and a forked child that holds the room. The lobby's state lives in process globals, so
 * the child resets its own copy after the fork and leaves the parent's alone. Parent and child
 * share two pipes: command lines go one way, and each line comes back once its action is done.
 */
#include "lan_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_browse.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lobby_client.h"
#include "platform/clock.h"

namespace lantest {

uint64_t now_ms() { return platform::mono_ms(); }

void reset(const std::string& folder) {
    setenv("PSX_NET_LAN_BROADCAST", "127.0.0.1", 1);
    // A scan asks one port nobody holds: the rooms of other programs on the machine stay out of it.
    const int scan = free_port();
    zq_np_lan_scan_ports_set(scan, scan);
    zq_np_lan_udp_close();
    for (sockaddr_in& peer : g_lnch_lan_peers) peer = sockaddr_in{};
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = ZqLanLobbyState{};
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    g_lnch_lan_player_id.clear();
    g_lnch_lobby_input_delay = 6;
    g_lnch_lobby_input_prediction = 10;
    g_lnch_rollback = 1;
    g_lnch_guest_memcard = 1;
    g_lnch_lan_discovered_n = 0;
    g_lnch_lan_swap = ZqLanSwap{0, "", "", 0, 0};
    g_lnch_lan_chat_head = g_lnch_lan_chat_count = 0;
    g_lnch_lan_join_pulse_ms = g_lnch_lan_beacon_announce_ms = 0;
    g_lnch_pending_direct_launch = DravikLauncherCNetplayLaunch{};
    for (int i = 0; i < 8; ++i) zq_np_lan_clear_slot_bios(i);
    zq_np_set_session_bios_token(nullptr, 0);
    zq_np_lan_set_folder(folder);
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity("", "");
    psx_lobby_set_last_error(nullptr);
    g_lnch_netplay_game_name = "Test Game";
    zq_np_install_runtime_slots(&g_lnch_netplay_callbacks, false);
}

Peer::Peer() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Non-blocking mode is what ends the inner loop of receive(): once the queue is empty, recv
    // returns -1 instead of waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

Peer::~Peer() {
    if (fd >= 0) close(fd);
}

// The constructor binds with port zero, so only the kernel knows the chosen number and it has to
// be asked for here.
int Peer::port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void Peer::send(int port, const std::string& text) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Each datagram becomes one string, cut at 9000 bytes. The queue is drained before enough is
// checked, so the result can hold more than enough entries; with enough at 0 the call lasts the
// whole window.
std::vector<std::string> Peer::receive(int ms, bool pump, size_t enough) const {
    std::vector<std::string> got;
    const uint64_t end = now_ms() + uint64_t(ms);
    char buf[9000];
    // At least one pass, so a process stopped past the window still pumps and reads once.
    do {
        if (pump) zq_np_pump(nullptr);
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Only a negative result means nothing is left; an empty datagram gives 0 and is kept
            // as an empty string.
            if (n < 0) break;
            got.emplace_back(buf, size_t(n));
        }
        if (enough && got.size() >= enough) break;
        usleep(3000);
    } while (now_ms() < end);
    return got;
}

// The return value is read while the socket is still open; the socket closes on return, so the
// caller can bind the port, but nothing reserves it.
int free_port() {
    const Peer held;
    return held.port();
}

HostProcess::HostProcess(const std::string& folder, int port, const std::string& name, const std::string& version) {
    int fds[2], done[2];
    if (pipe(fds) != 0) return;
    if (pipe(done) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    // Empties the stdio buffers first, so the child does not inherit unwritten output that it
    // could print a second time.
    std::fflush(nullptr);
    pid = fork();
    if (pid != 0) {
        // Closing the parent's copy of done[1] leaves the child with the write end, so the child's
        // exit shows up in command() as end of file.
        close(fds[0]);
        close(done[1]);
        pipe_w = fds[1];
        done_r = done[0];
        // A host that could not open its room has exited: the case fails on what it then misses,
        // not by a write to its pipe killing the whole binary.
        signal(SIGPIPE, SIG_IGN);
        return;
    }
    close(fds[1]);
    close(done[0]);
    // An empty command pipe must not block the child, or it would stop pumping its room.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL, 0) | O_NONBLOCK);
    reset(folder);
    psx_lobby_set_display_name(name.c_str());
    psx_lobby_set_game_identity("Test Game", version.c_str());
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // process.
    if (zq_np_create(nullptr, "Room", endpoint, "", nullptr, 1, 2) != 0) _exit(3);
    const uint64_t end = now_ms() + 20000;
    std::string pending;
    while (now_ms() < end) {
        zq_np_pump(nullptr);
        char c;
        while (read(fds[0], &c, 1) == 1) {
            if (c != '\n') {
                pending += c;
                continue;
            }
            if (pending == "quit") _exit(0);
            if (pending == "kick") zq_np_kick_member(nullptr, 1);
            if (pending == "caps") {
                ZqLanLobbyState s;
                if (zq_np_read_lan_state(&s)) {
                    s.match_caps_json = "{\"v\":1}";
                    zq_np_write_lan_state(s);
                }
            }
            // The echo follows the action, because command() takes the newline as proof that the
            // room has changed. Unknown words are echoed too; "quit" is not, as the child has
            // exited by then.
            pending += '\n';
            (void)!write(done[1], pending.data(), pending.size());
            pending.clear();
        }
        usleep(2000);
    }
    _exit(0);
}

// Allows about one second (200 polls of 5 ms) for a voluntary exit, then kills the child and reaps
// it. The guard on pid also matters for kill, where -1 would address every process the user may
// signal.
HostProcess::~HostProcess() {
    if (pid <= 0) return;
    command("quit");
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            close(pipe_w);
            close(done_r);
            return;
        }
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pipe_w);
    close(done_r);
}

void HostProcess::command(const std::string& word) const {
    const std::string line = word + "\n";
    if (pipe_w < 0 || write(pipe_w, line.data(), line.size()) != ssize_t(line.size())) return;
    if (word == "quit") return;
    // The host's answer, or the end of the pipe when it has exited; bounded in case it hangs.
    std::string back;
    const uint64_t end = now_ms() + 20000;
    while (back.find('\n') == std::string::npos && now_ms() < end) {
        pollfd p{done_r, POLLIN, 0};
        // The 100 ms limit brings control back to the deadline check when the host stays silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(done_r, &c, 1) != 1) return;
        back += c;
    }
}

// Fields are separated by newlines and recognised by position, so an empty one still takes up its
// line: id "A", name "Bob" and no password give "SARN3 JOIN", "A", "Bob", a blank line, then
// "openbios".
std::string join_text(const std::string& id, const std::string& name, const std::string& password,
                      const std::string& version, const std::string& game) {
    return "SARN3 JOIN\n" + id + "\n" + name + "\n" + password + "\nopenbios\n1\n0\n0\n0\n\n" + version + "\n" + game +
           "\n";
}

}  // namespace lantest
