// Fake routers and a fake STUN server on 127.0.0.1 for the reachability tests; each serves from its
// own thread until destroyed. Nothing here touches multicast, broadcast or a real gateway.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reachfake {

// A STUN server answering Binding requests with the sender's own address (XOR-MAPPED), or as scripted.
class StunServer {
public:
    enum class Mode { Answer, Silent, MalformedThenSilent, ForeignThenAnswer };
    explicit StunServer(Mode mode);
    ~StunServer();
    uint16_t port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // Milliseconds after the first request at which each request arrived.
    std::vector<uint64_t> request_times();
    // Source ports of the requests.
    std::vector<uint16_t> request_ports();

private:
    void serve();
    Mode mode_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<uint64_t> times_;
    std::vector<uint16_t> ports_;
    std::thread thread_;
};

// An Internet Gateway Device: HTTP description at /desc/root.xml and SOAP control URLs.
class Igd {
public:
    struct Options {
        bool offer_v1 = true;
        bool offer_v2 = true;
        bool relative_control = false;  // "ctl/IPConn" instead of "/ctl/IPConn"
        std::string external_ip = "203.0.113.7";
    };
    explicit Igd(Options options);
    ~Igd();
    std::string description_url() const;
    // "ServiceType#Action" of every SOAP call whose SOAPAction header matched its body, in order.
    std::vector<std::string> actions();
    // The paths SOAP calls were posted to.
    std::vector<std::string> control_paths();
    // Milliseconds (monotonic) at which a DeletePortMapping arrived, 0 when none.
    uint64_t delete_at_ms();
    int bad_requests();

private:
    void serve();
    void handle(int client);
    Options options_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> actions_;
    std::vector<std::string> paths_;
    uint64_t delete_ms_ = 0;
    int bad_ = 0;
    std::thread thread_;
};

// A NAT-PMP gateway on 127.0.0.1:5351 (libnatpmp always speaks to that port).
class NatPmpGateway {
public:
    NatPmpGateway(std::string external_ip, uint16_t mapped_port);
    ~NatPmpGateway();
    bool ok() const { return fd_ >= 0; }
    // Requests as (opcode, internal port, external port, lifetime).
    struct Request {
        int opcode;
        uint16_t internal_port;
        uint16_t external_port;
        uint32_t lifetime;
    };
    std::vector<Request> requests();

private:
    void serve();
    std::string external_ip_;
    uint16_t mapped_port_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

uint64_t now_ms();

}  // namespace reachfake
