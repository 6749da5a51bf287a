/*
 * Binds the UDP socket of a host and searches for an endpoint at which other machines can reach
 * it, trying UPnP, then NAT-PMP, then STUN, and stopping at the first that gives one. Opening
 * starts the search; each pump call then answers probes on the socket and polls the current stage,
 * so the caller must keep pumping until status.done is set, and afterwards for as long as probes
 * need answers. Blocking UPnP calls run on detached threads and hand their results back through
 * UpnpJob. A QNetHostPort has no lock, so calls on the same object must not overlap.
 */
#include "netplay/qnet/qnet_port_map.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_reach_clock.h"
#include "netplay/qnet/qnet_stun.h"

namespace {

constexpr uint16_t kFirstGamePort = 7777;
constexpr int kGamePortCount = 32;
// Text because the UPnP call takes the lease as a string; the NAT-PMP request in step_natpmp
// repeats 7200 as a number, so change both together.
constexpr const char* kLeaseSeconds = "7200";
constexpr const char* kMappingDescription = "Vorla netplay host";
// Longer than the 2000 ms that run_job gives upnpDiscover, so a discovery that uses its full time
// can still be collected before the stage gives up.
constexpr uint64_t kSsdpWaitMs = 2500;
constexpr uint64_t kUpnpStepMs = 4500;
constexpr uint64_t kNatPmpStepMs = 800;
constexpr uint64_t kStunSpacingMs = 500;
constexpr int kStunRequests = 3;
constexpr uint64_t kUnmapWaitMs = 600;
constexpr size_t kMaxProbeBytes = 251;
constexpr const char* kNoPublicAddress =
    "Could not find a public address for this machine: the lobby server will relay the match.";

// The first four stages wait for an UpnpJob, the next two for NAT-PMP answers, and kStun for a
// datagram on the game socket. A failure moves forward to the next method, never back; in kDone
// only probes are still handled.
enum Stage { kDiscover = 0, kDescribe = 1, kAddMapping = 2, kExternalAddress = 3, kNatPmpAddress = 4,
             kNatPmpMapping = 5, kStun = 6, kDone = 7 };

// One blocking libminiupnpc call, run on its own thread; the stage machine polls `finished`. An
// abandoned job keeps its own copy of everything it touches and frees itself when it ends.
struct UpnpJob {
    enum Kind { Discover, Describe, Add, External, Remove } kind;
    std::string url, control, service, port, lan;
    // Stored after the results are written and loaded before they are read; this ordering is what
    // lets the other fields go without a lock.
    std::atomic<bool> finished{false};
    // Results (read only after `finished`).
    bool ok = false;
    std::string text;     // description URL, description body or external address
    std::string lan_out;  // this machine's address toward the router
};

// Runs on the worker thread and touches nothing but the job. A failed call leaves ok false, which
// step_upnp takes as the end of UPnP.
void run_job(UpnpJob& job) {
    switch (job.kind) {
    case UpnpJob::Discover: {
        int error = 0;
        UPNPDev* list = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &error);
        // Takes the first device that has a description URL; the URL is copied into the job
        // because the list is freed right after.
        for (UPNPDev* d = list; d; d = d->pNext)
            if (d->descURL && d->descURL[0]) {
                job.text = d->descURL;
                job.ok = true;
                break;
            }
        freeUPNPDevlist(list);
        break;
    }
    case UpnpJob::Describe: {
        int size = 0, status = 0;
        char lan[64] = {0};
        void* body = miniwget_getaddr(job.url.c_str(), &size, lan, sizeof lan, 0, &status);
        // An error page also has a body, so the HTTP status must be 200 before the text counts as
        // a description.
        if (body && size > 0 && status == 200) {
            job.text.assign(static_cast<const char*>(body), size_t(size));
            job.lan_out = lan;
            job.ok = true;
        }
        std::free(body);
        break;
    }
    case UpnpJob::Add:
        // The external and internal ports are the same, which is why the endpoint can later be
        // built from game_port.
        job.ok = UPNP_AddPortMapping(job.control.c_str(), job.service.c_str(), job.port.c_str(), job.port.c_str(),
                                     job.lan.c_str(), kMappingDescription, "UDP", nullptr, kLeaseSeconds) == 0;
        break;
    case UpnpJob::External: {
        char address[64] = {0};
        job.ok = UPNP_GetExternalIPAddress(job.control.c_str(), job.service.c_str(), address) == 0;
        job.text = address;
        break;
    }
    case UpnpJob::Remove:
        job.ok = UPNP_DeletePortMapping(job.control.c_str(), job.service.c_str(), job.port.c_str(), "UDP", nullptr) == 0;
        break;
    }
}

// The thread's lambda holds its own shared pointer, so the job outlives a QNetHostPort that drops
// it or is deleted. Returns null when the thread cannot be started, and callers treat that as a
// failed step.
std::shared_ptr<UpnpJob> start_job(std::shared_ptr<UpnpJob> job) {
    try {
        std::thread([job] {
            run_job(*job);
            job->finished.store(true);
        }).detach();
    } catch (...) {
        return nullptr;
    }
    return job;
}

struct RouterOverride {
    bool active = false;
    std::string description_url;
    std::string natpmp_gateway;
};

std::mutex s_override_mutex;
RouterOverride s_override;

// Returns a copy, so callers can use the strings after the mutex is released while another thread
// sets a new override.
RouterOverride router_override() {
    std::lock_guard<std::mutex> lock(s_override_mutex);
    return s_override;
}

void set_text(char* dst, size_t size, const char* text) { std::snprintf(dst, size, "%s", text ? text : ""); }

}  // namespace

struct QNetHostPort {
    QNetSocket game = kQNetInvalidSocket;
    int stage = kDiscover;
    int router_discovery = 0;
    // Time limit of the current UPnP or NAT-PMP step; STUN is paced by stun_next_send instead.
    uint64_t deadline = 0;
    // STUN from the game socket.
    uint64_t stun_next_send = 0;
    int stun_sent = 0;
    // One transaction id for the whole STUN stage, so an answer to an earlier request still
    // matches after a later one has been sent.
    uint8_t stun_tid[12] = {};
    sockaddr_in stun_server{};
    // The server as "host:port"; empty selects the built-in default in begin_stun.
    char stun_text[128] = {};
    // UPnP.
    std::shared_ptr<UpnpJob> job;
    std::string description_url, control_url, service_type, lan_address;
    // NAT-PMP.
    natpmp_t natpmp{};
    // True only while natpmp holds an open socket, so that close_router_work closes it exactly
    // once.
    bool natpmp_open = false;
    std::string gateway, external_address;
    // Router mapping: external port (non-zero once one exists) and where it came from.
    uint16_t mapped_port = 0;
    bool mapped_by_natpmp = false;
    QNetHostPortStatus status{};
};

namespace {

void set_stage_word(QNetHostPort* hp, const char* word) { set_text(hp->status.stage, sizeof hp->status.stage, word); }

// Can be called repeatedly and in any stage. It stops local work only; a mapping already made on
// the router stays.
void close_router_work(QNetHostPort* hp) {
    hp->job.reset();  // a running call finishes on its own thread
    if (hp->natpmp_open) {
        closenatpmp(&hp->natpmp);
        hp->natpmp_open = false;
    }
}

// Ends the search, with or without an endpoint; an empty endpoint means no public address was
// found. The game socket stays open, so probes are still answered. The text arguments must not
// point into hp->status, which is being overwritten.
void finish(QNetHostPort* hp, const char* endpoint, const char* method, const char* message) {
    set_text(hp->status.endpoint, sizeof hp->status.endpoint, endpoint);
    set_text(hp->status.method, sizeof hp->status.method, method);
    set_text(hp->status.message, sizeof hp->status.message, message);
    set_stage_word(hp, "done");
    hp->status.done = 1;
    hp->stage = kDone;
    close_router_work(hp);
}

// Last method of the search: a failure here finishes without an endpoint. Nothing is sent yet;
// setting stun_next_send to the present makes the next step_stun send the first request.
void begin_stun(QNetHostPort* hp) {
    close_router_work(hp);
    hp->stage = kStun;
    set_stage_word(hp, "stun");
    char host[128];
    uint16_t port = 0;
    const char* text = hp->stun_text[0] ? hp->stun_text : nullptr;
    char builtin[160];
    if (!text) {
        std::snprintf(builtin, sizeof builtin, "%s:%u", kQNetStunDefaultHost, unsigned(kQNetStunDefaultPort));
        text = builtin;
    }
    if (qnet_os_parse_hostport(text, host, sizeof host, &port) != 0 || port == 0 ||
        qnet_os_resolve_sockaddr(host, port, &hp->stun_server) != 0 ||
        qnet_os_random_bytes(hp->stun_tid, sizeof hp->stun_tid) != 0) {
        finish(hp, "", "", kNoPublicAddress);
        return;
    }
    hp->stun_sent = 0;
    hp->stun_next_send = qnet_reach_now_ms();
}

// Entered when UPnP fails at whatever step. Dropping the job first means that a UPnP answer
// arriving later is not looked at.
void begin_natpmp(QNetHostPort* hp) {
    close_router_work(hp);
    hp->stage = kNatPmpAddress;
    set_stage_word(hp, "nat-pmp");
    const RouterOverride o = router_override();
    char gateway[48] = {0};
    // An active override replaces the gateway lookup entirely: with an empty gateway text, NAT-PMP
    // is skipped and STUN starts.
    if (o.active)
        set_text(gateway, sizeof gateway, o.natpmp_gateway.c_str());
    else
        qnet_hr_default_gateway(gateway, sizeof gateway);
    in_addr gw{};
    if (!gateway[0] || inet_pton(AF_INET, gateway, &gw) != 1) {
        begin_stun(hp);
        return;
    }
    hp->gateway = gateway;
    // The 1 makes the library use the given gateway instead of finding its own; s_addr is already
    // in network byte order, as inet_pton wrote it.
    if (initnatpmp(&hp->natpmp, 1, gw.s_addr) != 0) {
        // natpmp_open is still false here, so close_router_work would not close a socket left by
        // the failed init.
        if (hp->natpmp.s >= 0) closenatpmp(&hp->natpmp);
        begin_stun(hp);
        return;
    }
    hp->natpmp_open = true;
    if (sendpublicaddressrequest(&hp->natpmp) < 0) {
        begin_stun(hp);
        return;
    }
    hp->deadline = qnet_reach_now_ms() + kNatPmpStepMs;
}

// Copies the inputs out of hp, so the worker never reads it; URLs, service type and LAN address
// must therefore be set before the call. On false the stage and deadline are unchanged and the
// caller has to fall back.
bool start_upnp(QNetHostPort* hp, UpnpJob::Kind kind, Stage stage, uint64_t wait_ms) {
    auto job = std::make_shared<UpnpJob>();
    job->kind = kind;
    job->url = hp->description_url;
    job->control = hp->control_url;
    job->service = hp->service_type;
    job->port = std::to_string(hp->status.game_port);
    job->lan = hp->lan_address;
    hp->job = start_job(job);
    if (!hp->job) return false;
    hp->stage = stage;
    hp->deadline = qnet_reach_now_ms() + wait_ms;
    return true;
}

void begin_upnp(QNetHostPort* hp) {
    hp->stage = kDiscover;
    set_stage_word(hp, "upnp");
    const RouterOverride o = router_override();
    // A router's description named outside (a test's own IGD on loopback) stands for SSDP's answer.
    const char* named = std::getenv("QNET_HOST_RELAY_IGD_URL");
    if (o.active || (named && named[0])) {
        hp->description_url = o.active ? o.description_url : named;
        // An override that names only a gateway leaves this URL empty, so the search goes straight
        // to NAT-PMP.
        if (hp->description_url.empty() || !start_upnp(hp, UpnpJob::Describe, kDescribe, kUpnpStepMs))
            begin_natpmp(hp);
        return;
    }
    if (!start_upnp(hp, UpnpJob::Discover, kDiscover, kSsdpWaitMs)) begin_natpmp(hp);
}

// The address of this machine toward a URL's host, by connecting a UDP socket (nothing is sent).
std::string local_address_toward(const std::string& url) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos) return {};
    const size_t end = url.find_first_of(":/", sep + 3);
    const std::string host = url.substr(sep + 3, end == std::string::npos ? std::string::npos : end - sep - 3);
    sockaddr_in to{};
    if (host.empty() || qnet_os_resolve_sockaddr(host.c_str(), 9, &to) != 0) return {};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    std::string out;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Connecting a UDP socket makes the system choose the route and with it the local address,
    // which getsockname then reads; the port number has no influence on that here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) out = text;
    }
    ::close(fd);
    return out;
}

// Advances UPnP by at most one step per pump. Each way out either waits, starts the next job,
// finishes, or falls back to NAT-PMP.
void step_upnp(QNetHostPort* hp, uint64_t now) {
    if (!hp->job) {
        begin_natpmp(hp);
        return;
    }
    // The deadline counts only while the job is running: a result that is ready is used even when
    // the pump comes late.
    if (!hp->job->finished.load()) {
        if (now >= hp->deadline) begin_natpmp(hp);
        return;
    }
    // Keeps the results alive while hp->job is cleared and start_upnp puts the next job in its
    // place.
    const std::shared_ptr<UpnpJob> job = hp->job;
    hp->job.reset();
    if (!job->ok) {
        begin_natpmp(hp);
        return;
    }
    switch (hp->stage) {
    case kDiscover:
        hp->description_url = job->text;
        if (!start_upnp(hp, UpnpJob::Describe, kDescribe, kUpnpStepMs)) begin_natpmp(hp);
        return;
    case kDescribe: {
        char control[512], service[96];
        if (!qnet_hr_igd_control_url(job->text.c_str(), hp->description_url.c_str(), control, sizeof control, service,
                                     sizeof service)) {
            begin_natpmp(hp);
            return;
        }
        hp->control_url = control;
        hp->service_type = service;
        // The address this machine uses toward the control URL's host is preferred, since the
        // router must forward to an address it can reach; the one seen while fetching the
        // description is the fallback. Without either, no mapping can be requested.
        hp->lan_address = local_address_toward(hp->control_url);
        if (hp->lan_address.empty()) hp->lan_address = job->lan_out;
        if (hp->lan_address.empty() || !start_upnp(hp, UpnpJob::Add, kAddMapping, kUpnpStepMs)) begin_natpmp(hp);
        return;
    }
    case kAddMapping:
        // Recorded before the external address is asked for, so that if that query fails and the
        // search ends with STUN, qnet_host_port_unmap_release still knows of a mapping to delete.
        hp->mapped_port = hp->status.game_port;
        hp->mapped_by_natpmp = false;
        if (!start_upnp(hp, UpnpJob::External, kExternalAddress, kUpnpStepMs)) begin_natpmp(hp);
        return;
    case kExternalAddress: {
        const std::string& address = job->text;
        if (address.empty() || address == "0.0.0.0" || address.size() > 63) {
            begin_natpmp(hp);
            return;
        }
        char endpoint[80], message[200];
        std::snprintf(endpoint, sizeof endpoint, "%s:%u", address.c_str(), unsigned(hp->status.game_port));
        std::snprintf(message, sizeof message, "Your router forwards UDP port %u (UPnP).", unsigned(hp->status.game_port));
        finish(hp, endpoint, "upnp", message);
        return;
    }
    default: begin_natpmp(hp);
    }
}

// Handles both NAT-PMP stages. The library's read call also resends the request when its own retry
// time has come, so it has to be called on each pump even when no answer is expected yet.
void step_natpmp(QNetHostPort* hp, uint64_t now) {
    natpmpresp_t response{};
    // Bounded: a read error that is not about one datagram repeats on every call.
    for (int reads = 0; reads < 16; ++reads) {
        const int r = readnatpmpresponseorretry(&hp->natpmp, &response);
        if (r == NATPMP_TRYAGAIN) break;
        if (hp->stage == kNatPmpAddress) {
            // Only an accepted external address answer moves on; anything else is ignored.
            if (r != 0 || response.type != NATPMP_RESPTYPE_PUBLICADDRESS) continue;
            char text[INET_ADDRSTRLEN];
            if (!inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text)) {
                begin_stun(hp);
                return;
            }
            hp->external_address = text;
            if (sendnewportmappingrequest(&hp->natpmp, NATPMP_PROTOCOL_UDP, hp->status.game_port, hp->status.game_port,
                                          7200) < 0) {
                begin_stun(hp);
                return;
            }
            hp->stage = kNatPmpMapping;
            hp->deadline = now + kNatPmpStepMs;
            return;
        }
        // Stricter than the address stage: an error, another kind of answer or a zero port ends
        // NAT-PMP at once.
        if (r != 0 || response.type != NATPMP_RESPTYPE_UDPPORTMAPPING || response.pnu.newportmapping.mappedpublicport == 0) {
            begin_stun(hp);
            return;
        }
        // The router may grant another external port than the one requested, so the endpoint and
        // message use the granted port, not game_port.
        const uint16_t mapped = response.pnu.newportmapping.mappedpublicport;
        hp->mapped_port = mapped;
        hp->mapped_by_natpmp = true;
        char endpoint[80], message[200];
        std::snprintf(endpoint, sizeof endpoint, "%s:%u", hp->external_address.c_str(), unsigned(mapped));
        std::snprintf(message, sizeof message, "Your router forwards UDP port %u (NAT-PMP).", unsigned(mapped));
        finish(hp, endpoint, "nat-pmp", message);
        return;
    }
    if (now >= hp->deadline) begin_stun(hp);
}

// Sends at about 0, 500 and 1000 ms and gives up at about 1500 ms, so the last request also gets
// its full spacing to be answered. Answers are picked up by drain_game_socket, which the pump runs
// first.
void step_stun(QNetHostPort* hp, uint64_t now) {
    if (now < hp->stun_next_send) return;
    if (hp->stun_sent >= kStunRequests) {
        finish(hp, "", "", kNoPublicAddress);
        return;
    }
    uint8_t request[kQNetStunRequestBytes];
    qnet_stun_binding_request(hp->stun_tid, request);
    // Sent from the game socket itself, because a NAT's public port belongs to the local port that
    // sent the packet; another socket would learn a port that players cannot use. A failed send
    // still counts as one of the three tries.
    qnet_os_sendto(hp->game, request, sizeof request, &hp->stun_server);
    ++hp->stun_sent;
    hp->stun_next_send = now + kStunSpacingMs;
}

// Reads until the socket is empty, in each stage. Probes are answered whatever the search is
// doing; other datagrams matter only during STUN and are dropped otherwise.
void drain_game_socket(QNetHostPort* hp) {
    for (;;) {
        uint8_t buf[1500];
        sockaddr_in from{};
        int would_block = 0;
        const int n = qnet_os_recvfrom(hp->game, buf, sizeof buf, &from, &would_block);
        if (n < 0) {
            // A refused-port error belongs to an earlier send, so reading goes on to the datagrams
            // behind it; other errors end the drain until the next pump.
            if (!would_block && qnet_os_last_error() == ECONNREFUSED) continue;
            return;
        }
        const size_t len = size_t(n);
        // The comparison is strict, so a probe must carry at least one byte after the prefix.
        if (len > kQNetHostProbePrefixBytes && std::memcmp(buf, kQNetHostProbePrefix, kQNetHostProbePrefixBytes) == 0) {
            if (len > kMaxProbeBytes) continue;
            // The reply is the ack prefix followed by the probe's remaining bytes. The buffer has
            // room for an ack prefix up to 8 bytes longer than the probe prefix, while the length
            // sent, len + 4, fits a difference of exactly 4; the prefixes and both numbers must
            // change together.
            uint8_t reply[kMaxProbeBytes + 8];
            const size_t ack = std::strlen(kQNetHostProbeAckPrefix);
            std::memcpy(reply, kQNetHostProbeAckPrefix, ack);
            std::memcpy(reply + ack, buf + kQNetHostProbePrefixBytes, len - kQNetHostProbePrefixBytes);
            if (qnet_os_sendto(hp->game, reply, len + 4, &from) >= 0) ++hp->status.probes_answered;
            continue;
        }
        if (hp->stage != kStun) continue;
        uint32_t address = 0;
        uint16_t port = 0;
        if (qnet_stun_parse_binding_response_ex(buf, len, hp->stun_tid, &address, &port) != 0 || port == 0) continue;
        char endpoint[32], message[200];
        // The parsed address is in host byte order, so its highest byte is printed first.
        std::snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 255u,
                      (address >> 8) & 255u, address & 255u, unsigned(port));
        std::snprintf(message, sizeof message,
                      "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this "
                      "machine; otherwise the lobby server relays the match.",
                      unsigned(hp->status.game_port));
        // Sets the stage to kDone, so a second STUN answer later in this same loop is ignored.
        finish(hp, endpoint, "stun", message);
    }
}

// Failure is reported only through the returned handle, so destroying the socket must leave s
// invalid for the port search in qnet_host_port_open to go on.
QNetSocket bind_game_port(uint16_t port) {
    QNetSocket s = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(s)) return s;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    if (qnet_os_bind(s, &any) != 0 || qnet_os_set_nonblocking(s) != 0) qnet_os_socket_destroy(&s);
    return s;
}

}  // namespace

// Passing null for both returns to normal discovery; naming just one still turns off automatic
// discovery for the other. The setting is read when UPnP begins and again when NAT-PMP begins, so
// a change during a search can affect its second half.
void qnet_host_port_router_override(const char* description_url, const char* natpmp_gateway) {
    std::lock_guard<std::mutex> lock(s_override_mutex);
    s_override.active = description_url || natpmp_gateway;
    s_override.description_url = description_url ? description_url : "";
    s_override.natpmp_gateway = natpmp_gateway ? natpmp_gateway : "";
}

// Returns 0 with *out set, -1 for a null out or no memory, and -2 when no port could be bound. A
// return of 0 does not mean an endpoint was found; that is reported through the status.
int qnet_host_port_open(QNetHostPort** out, uint16_t port, const char* stun_server, int router_discovery) {
    if (!out) return -1;
    *out = nullptr;
    auto* hp = new (std::nothrow) QNetHostPort;
    if (!hp) return -1;
    // Port 0 tries 7777 to 7808 and keeps the first that binds; a given port is tried alone, with
    // no substitute.
    const int first = port ? port : kFirstGamePort;
    const int count = port ? 1 : kGamePortCount;
    for (int p = first; p < first + count && !qnet_os_socket_valid(hp->game); ++p) {
        hp->game = bind_game_port(uint16_t(p));
        if (qnet_os_socket_valid(hp->game)) hp->status.game_port = uint16_t(p);
    }
    if (!qnet_os_socket_valid(hp->game)) {
        delete hp;
        return -2;
    }
    const char* no_router = std::getenv("QNET_HOST_RELAY_NO_ROUTER");
    hp->router_discovery = router_discovery && !(no_router && no_router[0] == '1');
    set_text(hp->stun_text, sizeof hp->stun_text, stun_server);
    std::snprintf(hp->status.message, sizeof hp->status.message, "Opening UDP port %u...", unsigned(hp->status.game_port));
    *out = hp;
    // A fixed endpoint skips the search, so the object is already done on return, but its socket
    // is bound and answers probes when pumped.
    const char* env_endpoint = std::getenv("QNET_HOST_RELAY_ENDPOINT");
    if (env_endpoint && env_endpoint[0]) {
        finish(hp, env_endpoint, "env", "Advertising QNET_HOST_RELAY_ENDPOINT (test override).");
        return 0;
    }
    if (hp->router_discovery)
        begin_upnp(hp);
    else
        begin_stun(hp);
    return 0;
}

void qnet_host_port_pump(QNetHostPort* hp) {
    if (!hp) return;
    // Drained before the time is read and the stage stepped, so a STUN answer already waiting is
    // accepted before step_stun can give up.
    drain_game_socket(hp);
    const uint64_t now = qnet_reach_now_ms();
    switch (hp->stage) {
    case kDiscover:
    case kDescribe:
    case kAddMapping:
    case kExternalAddress: step_upnp(hp, now); break;
    case kNatPmpAddress:
    case kNatPmpMapping: step_natpmp(hp, now); break;
    case kStun: step_stun(hp, now); break;
    default: break;
    }
}

void qnet_host_port_status(const QNetHostPort* hp, QNetHostPortStatus* out) {
    if (!out) return;
    if (!hp) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    *out = hp->status;
}

// Leaves a router mapping in place until its lease runs out; use qnet_host_port_unmap_release to
// remove it as well. Null is accepted, and *hp is cleared, so a second call does nothing.
void qnet_host_port_release(QNetHostPort** hp) {
    if (!hp || !*hp) return;
    close_router_work(*hp);
    qnet_os_socket_destroy(&(*hp)->game);
    delete *hp;
    *hp = nullptr;
}

void qnet_host_port_unmap_release(QNetHostPort** hpp) {
    if (!hpp || !*hpp) return;
    QNetHostPort* hp = *hpp;
    // UPnP removal needs only the control URL, service type and port, all copied into the job, so
    // hp can be deleted while a slow call is still running.
    if (hp->mapped_port && !hp->mapped_by_natpmp && !hp->control_url.empty()) {
        auto job = std::make_shared<UpnpJob>();
        job->kind = UpnpJob::Remove;
        job->control = hp->control_url;
        job->service = hp->service_type;
        job->port = std::to_string(hp->mapped_port);
        // Leaving waits for the removal at most 600 ms; a slower router finishes on the worker.
        const uint64_t end = qnet_os_monotonic_ms() + kUnmapWaitMs;
        if (start_job(job))
            while (!job->finished.load() && qnet_os_monotonic_ms() < end) qnet_os_sleep_micros(10000);
    } else if (hp->mapped_port && hp->mapped_by_natpmp && !hp->gateway.empty()) {
        in_addr gw{};
        // A new NAT-PMP socket is needed because finish closed the one used for the search.
        natpmp_t removal{};
        if (inet_pton(AF_INET, hp->gateway.c_str(), &gw) == 1) {
            // In NAT-PMP a lifetime of 0 with external port 0 asks for the mapping of that
            // internal port to be deleted, hence game_port rather than mapped_port. The request is
            // sent once and no answer is awaited, so leaving is not delayed.
            if (initnatpmp(&removal, 1, gw.s_addr) == 0)
                sendnewportmappingrequest(&removal, NATPMP_PROTOCOL_UDP, hp->status.game_port, 0, 0);
            if (removal.s >= 0) closenatpmp(&removal);
        }
    }
    qnet_host_port_release(hpp);
}
