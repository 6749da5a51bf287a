// Peer sessions for in-process tests: an injected clock, sample and publish callbacks, two sessions
// linked over 127.0.0.1 and a raw UDP socket standing in for a peer.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "netplay/qnet/qnet_session.h"
#include "netplay/qnet/qnet_session_internal.h"

namespace qnet_test {

inline uint64_t g_now = 1000;

inline uint64_t fake_now(void*) { return g_now; }

struct Peer {
    QNetSession* s = nullptr;
    std::vector<uint32_t> sampled;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> published;  // tick, seat payload bytes concatenated
    ~Peer() { qnet_session_destroy(s); }
};

inline void sample(uint32_t tick, QNetInputFrame* out, void* user) {
    auto* p = static_cast<Peer*>(user);
    p->sampled.push_back(tick);
    out->length = 8;
    for (int i = 0; i < 8; ++i) out->payload[i] = uint8_t(tick * 3 + i + uint32_t(qnet_session_local_slot(p->s)) * 100);
}

inline void publish(uint32_t tick, const QNetInputFrame* frames, int seats, void* user) {
    std::vector<uint8_t> all;
    for (int i = 0; i < seats; ++i) {
        all.push_back(uint8_t(frames[i].length));
        all.insert(all.end(), frames[i].payload, frames[i].payload + frames[i].length);
    }
    static_cast<Peer*>(user)->published.emplace_back(tick, all);
}

inline std::unique_ptr<Peer> make(uint8_t seats, uint8_t slot, uint8_t delay, uint8_t redundancy = 3) {
    auto p = std::make_unique<Peer>();
    QNetSessionConfig c{};
    c.seats = seats;
    c.local_slot = slot;
    c.input_delay = delay;
    c.redundancy = redundancy;
    c.session_id = 7;
    c.magic = kQNetMagic;
    QNetSessionCallbacks cb{sample, publish, fake_now, nullptr, p.get()};
    p->s = qnet_session_create(&c, &cb);
    return p;
}

inline int port_of(QNetSession* s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(int(s->transport.socket), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

inline std::string endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

// Pumps every session a few rounds with the clock moving, letting loopback datagrams arrive.
inline void pump(std::initializer_list<QNetSession*> list, int rounds = 5) {
    for (int r = 0; r < rounds; ++r) {
        g_now += 10;
        for (QNetSession* s : list) {
            qnet_session_wait_recv(s, 2);
            qnet_session_pump(s);
        }
    }
}

// A host started without a peer and a guest dialling it, both running.
inline void link(Peer& host, Peer& guest) {
    ASSERT_EQ(qnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(qnet_session_start_lan(guest.s, "127.0.0.1:0", endpoint(port_of(host.s)).c_str()), 0);
    for (int i = 0; i < 20 && !(qnet_session_is_running(host.s) && qnet_session_is_running(guest.s)); ++i)
        pump({host.s, guest.s}, 1);
    ASSERT_TRUE(qnet_session_is_running(host.s));
    ASSERT_TRUE(qnet_session_is_running(guest.s));
}

// A raw UDP socket standing in for a peer.
struct RawPeer {
    int fd;
    sockaddr_in to{};
    explicit RawPeer(int port) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in lo{};
        lo.sin_family = AF_INET;
        lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&lo), sizeof lo);
        to = lo;
        to.sin_port = htons(uint16_t(port));
    }
    ~RawPeer() { close(fd); }
    void send(const uint8_t* b, int n) { sendto(fd, b, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to); }
    // Every datagram waiting, decoded.
    std::vector<QNetDecoded> drain() {
        std::vector<QNetDecoded> out;
        uint8_t b[kQNetMaxDatagram];
        for (;;) {
            const ssize_t n = recv(fd, b, sizeof b, 0);
            if (n <= 0) break;
            auto d = std::make_unique<QNetDecoded>();
            if (qnet_proto_decode(b, size_t(n), kQNetMagic, d.get()) == 0) out.push_back(*d);
        }
        return out;
    }
};

// A raw guest of session 7, slot 1, joining a host started without a peer: its hello and ready,
// then rounds of pumping, after which the host runs.
inline void join_raw(QNetSession* host, RawPeer& guest, int rounds = 3) {
    uint8_t b[kQNetMaxDatagram];
    guest.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, 1, 2, 2, 2));
    guest.send(b, qnet_proto_encode_ready(b, sizeof b, kQNetMagic, 7, 1));
    pump({host}, rounds);
    ASSERT_TRUE(qnet_session_is_running(host));
}

}  // namespace qnet_test
