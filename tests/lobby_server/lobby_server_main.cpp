// The test lobby server's process: listens on 127.0.0.1 (or --bind), upgrades each connection to a
// WebSocket, greets it with "welcome", prints every received message as one JSON line on stdout and
// hands it to the op table. --misbehave makes every connection misbehave in one way for client
// tests. No read or write waits: a half-sent frame stays in its connection's buffer until the rest
// comes, and a reader too slow for what it is sent is closed once its queue passes a limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lobby_server.h"
#include "netplay/qnet/qnet_ws.h"

namespace lobby_server {

namespace {

constexpr size_t kFrameLimit = 70000;   // a client's frame payload, and what may wait unparsed
constexpr size_t kRequestLimit = 8192;  // an upgrade or HTTP request
constexpr int kAcceptPauseMs = 500;     // after the descriptor limit was reached

uint64_t now_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Writes what the socket takes now; false when the connection failed.
bool flush(Conn& c) {
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        c.out.erase(0, size_t(n));
    }
    return true;
}

// The bytes go out behind whatever already waits, without waiting for the socket.
void send_raw(Conn& c, const std::string& bytes) {
    if (c.fd < 0 || c.closing) return;
    c.out += bytes;
    if (!flush(c)) c.closing = true;
}

// An unmasked frame as bytes.
std::string frame_bytes(const std::string& text, int opcode = 1) {
    std::string f;
    f += char(0x80 | opcode);
    if (text.size() <= 125) {
        f += char(text.size());
    } else if (text.size() <= 65535) {
        f += char(126);
        f += char(text.size() >> 8);
        f += char(text.size() & 0xFF);
    } else {
        f += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) f += char((uint64_t(text.size()) >> shift) & 0xFF);
    }
    return f + text;
}

// One frame from the front of the buffer: 1 with it taken out (opcode and payload, unmasked), 0
// when it is not whole yet, -1 when it cannot be one this server reads.
int take_frame(std::string& in, int* opcode, std::string* payload) {
    if (in.size() < 2) return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    *opcode = byte(0) & 0x0F;
    const bool masked = byte(1) & 0x80;
    uint64_t len = byte(1) & 0x7F;
    size_t at = 2;
    if (len == 126) {
        if (in.size() < 4) return 0;
        len = uint64_t(byte(2)) << 8 | byte(3);
        at = 4;
    } else if (len == 127) {
        if (in.size() < 10) return 0;
        len = 0;
        for (size_t i = 2; i < 10; ++i) len = len << 8 | byte(i);
        at = 10;
    }
    if (len > kFrameLimit) return -1;
    const size_t key_at = at;
    if (masked) at += 4;
    if (in.size() < at + len) return 0;
    payload->assign(in, at, size_t(len));
    if (masked)
        for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] ^= in[key_at + i % 4];
    in.erase(0, at + size_t(len));
    return 1;
}

void welcome(Server& s, Conn& c) {
    const std::string text = "{\"op\":\"welcome\",\"player_id\":\"" + c.player_id + "\"}";
    const std::string& mode = s.options.misbehave;
    if (mode == "pair") {
        send_raw(c,
                 frame_bytes(text) + frame_bytes("{\"op\":\"server_chat\",\"text\":\"paired\",\"from\":\"server\"}"));
        return;
    }
    send_text(s, c, text);
    if (mode == "close") {
        send_raw(c, std::string("\x88\x00", 2));
    } else if (mode == "oversized") {
        std::string big = "{\"op\":\"server_chat\",\"from\":\"server\",\"text\":\"";
        big += std::string(17807 - big.size() - 2, 'x') + "\"}";
        send_raw(c, frame_bytes(big));
        send_text(s, c, "{\"op\":\"server_chat\",\"text\":\"after\",\"from\":\"server\"}");
    }
}

// The upgrade (or an HTTP request of the account endpoints) from what arrived so far: false when
// the connection is to go.
bool handshake(Server& s, Conn& c) {
    if (c.in.size() > kRequestLimit) return false;
    if (http_handler() && c.in.rfind("POST ", 0) == 0) {
        const std::string reply = http_handler()(c.in);
        if (reply.empty()) return true;  // the body is still on its way
        send_raw(c, reply);
        c.closing = true;
        return true;
    }
    const size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    const std::string& mode = s.options.misbehave;
    if (mode == "hold") return true;
    if (mode == "no101") {
        send_raw(c, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        c.in.clear();
        return true;
    }
    std::string key;
    const size_t k = c.in.find("Sec-WebSocket-Key:");
    if (k != std::string::npos && k < end) {
        size_t a = k + 18;
        while (a < end && c.in[a] == ' ') ++a;
        key = c.in.substr(a, c.in.find("\r\n", a) - a);
    }
    char accept[29];
    if (key.empty() || qnet_ws_accept_key(key.c_str(), accept) != 0) return false;
    send_raw(c, std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: ") +
                    accept + "\r\n\r\n");
    c.upgraded = true;
    c.in.erase(0, end + 4);
    welcome(s, c);
    return true;
}

void dispatch(Server& s, Conn& c, const std::string& msg) {
    std::printf("{\"from\":\"%s\",\"msg\":%s}\n", c.player_id.c_str(), msg.c_str());
    std::fflush(stdout);
    const std::string op = json_str(msg, "op");
    auto it = op_table().find(op);
    if (it != op_table().end()) it->second(s, c, msg);
    else send_error(s, c, "unknown_op");
}

// Every whole frame that waits: false when the connection is to go.
bool read_frames(Server& s, int id) {
    for (;;) {
        Conn* c = conn_by_id(s, id);
        if (!c || c->closing) return c != nullptr;
        int opcode = 0;
        std::string payload;
        const int got = take_frame(c->in, &opcode, &payload);
        if (got < 0) return false;
        if (got == 0) return c->in.size() <= kFrameLimit + 14;
        if (opcode == 8) return false;
        if (opcode == 9) {
            send_raw(*c, frame_bytes(payload, 10));
            continue;
        }
        if (opcode != 1) continue;
        dispatch(s, *c, payload);
    }
}

// What the socket holds now, appended to the connection's buffer, at most about one frame's worth
// beyond what waits already (the rest is read once that was handled): false on close or failure.
bool receive(Conn& c) {
    char buf[16384];
    while (c.in.size() < kFrameLimit) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void drop(Server& s, int id) {
    Conn* c = conn_by_id(s, id);
    if (!c) return;
    automatch_forget(s, id);
    remove_from_room(s, *c, "left");
    close(c->fd);
    s.conns.erase(id);
}

int listen_on(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes every waiting connection: false when the descriptor limit stopped it.
bool accept_all(Server& s, int lfd, uint64_t now) {
    for (;;) {
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const int fd = accept4(lfd, reinterpret_cast<sockaddr*>(&from), &flen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // What a reader is behind waits in its own queue (with its limit), not in a kernel buffer
        // that grows to megabytes.
        const int sent_buffer = 64 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sent_buffer, sizeof sent_buffer);
        Conn c;
        c.id = s.next_conn++;
        c.fd = fd;
        c.player_id = "p" + std::to_string(c.id);
        c.opened_ms = c.heard_ms = now;
        char ip[64] = "";
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        c.peer_ip = ip;
        s.conns[c.id] = c;
    }
}

void record(const char* what, const Conn& c) {
    std::printf("{\"record\":\"%s\",\"player_id\":%s}\n", what, quoted(c.player_id).c_str());
    std::fflush(stdout);
}

}  // namespace

void send_text(Server& s, Conn& c, const std::string& text) {
    if (c.closing) return;
    if (s.options.misbehave == "split") {
        const std::string f = frame_bytes(text);
        send_raw(c, f.substr(0, f.size() / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send_raw(c, f.substr(f.size() / 2));
        return;
    }
    send_raw(c, frame_bytes(text));
    if (c.out.size() > kOutLimit) {
        // A reader this far behind would only miss messages: it is told and closed instead.
        record("slow_reader_closed", c);
        c.out += frame_bytes(std::string("\x03\xF0", 2) + "too slow", 8);
        c.closing = true;
    }
}

void send_error(Server& s, Conn& c, const std::string& code, const std::string& extra) {
    send_text(s, c, "{\"op\":\"error\",\"code\":" + quoted(code) + extra + "}");
}

HttpHandler& http_handler() {
    static HttpHandler handler = nullptr;
    return handler;
}

Conn* conn_by_id(Server& s, int id) {
    auto it = s.conns.find(id);
    return it == s.conns.end() ? nullptr : &it->second;
}

Conn* find_player(Server& s, const std::string& player_id) {
    for (auto& [id, c] : s.conns)
        if (c.player_id == player_id && !c.closing) return &c;
    return nullptr;
}

}  // namespace lobby_server

int main(int argc, char** argv) {
    using namespace lobby_server;
    Server s;
    int port = 0, max_seconds = 600;
    std::string port_file, address = "127.0.0.1";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--port") port = std::atoi(v.c_str());
        else if (a == "--port-file") port_file = v;
        else if (a == "--bind")
            address = v;
        else if (a == "--misbehave") s.options.misbehave = v;
        else if (a == "--transport") s.options.transport = v;
        else if (a == "--relay-endpoint") s.options.relay_endpoint = v;
        else if (a == "--relay-via") s.options.relay_via_off = v == "off";
        else if (a == "--max-seconds") max_seconds = std::atoi(v.c_str());
        else if (a == "--idle-seconds")
            s.options.idle_seconds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--handshake-seconds")
            s.options.handshake_seconds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--max-rooms")
            s.options.max_rooms = std::max(1, std::atoi(v.c_str()));
        else if (a == "--fd-limit") {
            // As a machine with few descriptors to spare: the server must stay calm at the limit.
            const rlim_t n = rlim_t(std::max(16, std::atoi(v.c_str())));
            const rlimit limit{n, n};
            setrlimit(RLIMIT_NOFILE, &limit);
        } else {
            std::fprintf(stderr, "lobby_server: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int lfd = listen_on(address, port);
    if (lfd < 0) {
        std::fprintf(stderr, "lobby_server: cannot listen on %s:%d\n", address.c_str(), port);
        return 1;
    }
    sockaddr_in bound{};
    socklen_t blen = sizeof bound;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&bound), &blen);
    port = ntohs(bound.sin_port);
    std::fprintf(stderr, "lobby_server: listening on %s:%d\n", address.c_str(), port);
    if (!port_file.empty()) {
        const std::string tmp = port_file + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%d\n", port);
            std::fclose(f);
            std::rename(tmp.c_str(), port_file.c_str());
        }
    }
    const uint64_t end = now_ms() + uint64_t(max_seconds) * 1000;
    uint64_t accept_again = 0;  // while the descriptor limit holds, the listener rests until then
    for (uint64_t now = now_ms(); now < end; now = now_ms()) {
        std::vector<pollfd> fds;
        std::vector<int> ids;
        const bool listening = now >= accept_again;
        if (listening) {
            fds.push_back({lfd, POLLIN, 0});
            ids.push_back(0);
        }
        for (auto& [id, c] : s.conns) {
            fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            ids.push_back(id);
        }
        const int ready = poll(fds.data(), fds.size(), 200);
        now = now_ms();
        automatch_tick(s);
        if (ready > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (ids[i] == 0) {
                    if ((fds[i].revents & POLLIN) && !accept_all(s, lfd, now)) accept_again = now + kAcceptPauseMs;
                    continue;
                }
                Conn* c = conn_by_id(s, ids[i]);
                if (!c) continue;
                if ((fds[i].revents & POLLOUT) && !flush(*c)) c->closing = true;
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || c->closing) continue;
                const bool open = receive(*c);
                c->heard_ms = now;
                c->pinged = false;
                bool keep = c->upgraded ? read_frames(s, ids[i]) : handshake(s, *c);
                if (keep && (c = conn_by_id(s, ids[i])) && c->upgraded && !c->in.empty()) keep = read_frames(s, ids[i]);
                if ((!keep || !open) && (c = conn_by_id(s, ids[i]))) c->closing = true, c->out.clear();
            }
        }
        // Ends: closed ones once written out (or stuck a second), silent ones after their time-out. A
        // quiet WebSocket is pinged half-way (a client's pong counts as hearing from it).
        std::vector<int> gone;
        const uint64_t idle = uint64_t(s.options.idle_seconds) * 1000;
        const bool held = s.options.misbehave == "hold";
        for (auto& [id, c] : s.conns) {
            const uint64_t quiet = now - c.heard_ms;
            if (c.closing && (c.out.empty() || quiet > 1000))
                gone.push_back(id);
            else if (!c.upgraded && !held && now - c.opened_ms > uint64_t(s.options.handshake_seconds) * 1000)
                gone.push_back(id);
            else if (quiet > idle)
                gone.push_back(id);
            else if (c.upgraded && quiet > idle / 2 && !c.pinged) {
                c.pinged = true;
                send_raw(c, frame_bytes("", 9));
            }
        }
        if (!gone.empty()) accept_again = 0;
        for (int id : gone) {
            if (Conn* c = conn_by_id(s, id); c && !c->closing)
                record(c->upgraded ? "idle_closed" : "handshake_closed", *c);
            drop(s, id);
        }
    }
    return 0;
}
