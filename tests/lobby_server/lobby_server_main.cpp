// The test lobby server's process: listens on 127.0.0.1, upgrades each connection to a WebSocket,
// greets it with "welcome", prints every received message as one JSON line on stdout and hands it
// to the op table. --misbehave makes every connection misbehave in one way for client tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

void send_raw(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// An unmasked frame as bytes, for the misbehaviours that need to place them in segments themselves.
std::string frame_bytes(const std::string& text, int opcode = 1) {
    std::string f;
    f += char(0x80 | opcode);
    if (text.size() <= 125) {
        f += char(text.size());
    } else {
        f += char(126);
        f += char(text.size() >> 8);
        f += char(text.size() & 0xFF);
    }
    return f + text;
}

void drop(Server& s, int id) {
    Conn* c = conn_by_id(s, id);
    if (!c) return;
    remove_from_room(s, *c, "left");
    close(c->fd);
    s.conns.erase(id);
}

void welcome(Server& s, Conn& c) {
    const std::string text = "{\"op\":\"welcome\",\"player_id\":\"" + c.player_id + "\"}";
    const std::string& mode = s.options.misbehave;
    if (mode == "pair") {
        send_raw(c.fd, frame_bytes(text) + frame_bytes("{\"op\":\"server_chat\",\"text\":\"paired\",\"from\":\"server\"}"));
        return;
    }
    send_text(s, c, text);
    if (mode == "close") {
        send_raw(c.fd, std::string("\x88\x00", 2));
    } else if (mode == "oversized") {
        std::string big = "{\"op\":\"server_chat\",\"from\":\"server\",\"text\":\"";
        big += std::string(17807 - big.size() - 2, 'x') + "\"}";
        send_raw(c.fd, frame_bytes(big));
        send_text(s, c, "{\"op\":\"server_chat\",\"text\":\"after\",\"from\":\"server\"}");
    }
}

// The upgrade: true once the request's blank line arrived and was answered.
bool handshake(Server& s, Conn& c) {
    char buf[2048];
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    c.handshake.append(buf, size_t(n));
    if (c.handshake.size() > 8192) return false;
    if (http_handler() && c.handshake.rfind("POST ", 0) == 0) {
        const std::string reply = http_handler()(c.handshake);
        if (reply.empty()) return true;  // the body is still on its way
        send_raw(c.fd, reply);
        return false;
    }
    const size_t end = c.handshake.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    const std::string& mode = s.options.misbehave;
    if (mode == "hold") return true;
    if (mode == "no101") {
        send_raw(c.fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return true;
    }
    std::string key;
    const size_t k = c.handshake.find("Sec-WebSocket-Key:");
    if (k != std::string::npos) {
        size_t a = k + 18;
        while (a < c.handshake.size() && c.handshake[a] == ' ') ++a;
        const size_t b = c.handshake.find("\r\n", a);
        key = c.handshake.substr(a, b - a);
    }
    char accept[29];
    if (key.empty() || qnet_ws_accept_key(key.c_str(), accept) != 0) return false;
    send_raw(c.fd, std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: ") +
                       accept + "\r\n\r\n");
    c.upgraded = true;
    c.handshake.clear();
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

// Reads every waiting frame: false when the connection ended.
bool read_frames(Server& s, int id) {
    static char buf[70000];
    for (;;) {
        Conn* c = conn_by_id(s, id);
        if (!c) return false;
        int closed = 0;
        const int n = qnet_ws_read_text(c->fd, buf, sizeof buf, &closed);
        if (n < 0) return false;
        if (n == 0) return true;
        dispatch(s, *c, std::string(buf, size_t(n)));
    }
}

int listen_on(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void send_text(Server& s, Conn& c, const std::string& text) {
    if (s.options.misbehave == "split") {
        const std::string f = frame_bytes(text);
        send_raw(c.fd, f.substr(0, f.size() / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send_raw(c.fd, f.substr(f.size() / 2));
        return;
    }
    qnet_ws_write_text(c.fd, text.c_str(), 0);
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
        if (c.player_id == player_id) return &c;
    return nullptr;
}

}  // namespace lobby_server

int main(int argc, char** argv) {
    using namespace lobby_server;
    Server s;
    int port = 0, max_seconds = 600;
    std::string port_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--port") port = std::atoi(v.c_str());
        else if (a == "--port-file") port_file = v;
        else if (a == "--misbehave") s.options.misbehave = v;
        else if (a == "--transport") s.options.transport = v;
        else if (a == "--relay-endpoint") s.options.relay_endpoint = v;
        else if (a == "--relay-via") s.options.relay_via_off = v == "off";
        else if (a == "--max-seconds") max_seconds = std::atoi(v.c_str());
        else {
            std::fprintf(stderr, "lobby_server: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int lfd = listen_on(port);
    if (lfd < 0) {
        std::fprintf(stderr, "lobby_server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    sockaddr_in bound{};
    socklen_t blen = sizeof bound;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&bound), &blen);
    port = ntohs(bound.sin_port);
    std::fprintf(stderr, "lobby_server: listening on 127.0.0.1:%d\n", port);
    if (!port_file.empty()) {
        const std::string tmp = port_file + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%d\n", port);
            std::fclose(f);
            std::rename(tmp.c_str(), port_file.c_str());
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> fds{{lfd, POLLIN, 0}};
        std::vector<int> ids{0};
        for (auto& [id, c] : s.conns) {
            fds.push_back({c.fd, POLLIN, 0});
            ids.push_back(id);
        }
        if (poll(fds.data(), fds.size(), 200) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            const int fd = accept4(lfd, reinterpret_cast<sockaddr*>(&from), &flen, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Conn c;
                c.id = s.next_conn++;
                c.fd = fd;
                c.player_id = "p" + std::to_string(c.id);
                char ip[64] = "";
                inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                c.peer_ip = ip;
                s.conns[c.id] = c;
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Conn* c = conn_by_id(s, ids[i]);
            if (!c) continue;
            const bool alive = c->upgraded ? read_frames(s, ids[i]) : handshake(s, *c);
            if (!alive) drop(s, ids[i]);
        }
    }
    return 0;
}
