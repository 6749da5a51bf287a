// Automatch on the test server: rulesets with a UDP latency probe that echoes each datagram, a queue
// that pairs the first two players, offers both must accept, and the room it then makes (the
// first queued player hosts). Environment: LOBBY_AUTOMATCH_ACCEPT_SECS (15), LOBBY_PROBE_DELAY_MS
// (0, how long the probe holds a datagram before echoing it), LOBBY_AUTOMATCH_COOLDOWN (30, the
// decliner's cooldown).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lobby_server.h"

namespace lobby_server {

namespace {

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// The probe: a UDP socket on 127.0.0.1 whose thread echoes every datagram after the set delay.
int probe_port() {
    static int port = [] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        std::thread([fd] {
            const int delay = env_int("LOBBY_PROBE_DELAY_MS", 0);
            for (;;) {
                char buf[64];
                sockaddr_in from{};
                socklen_t flen = sizeof from;
                const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
                if (n <= 0) continue;
                if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                sendto(fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), flen);
            }
        }).detach();
        return int(ntohs(a.sin_port));
    }();
    return port;
}

std::string probe_object() {
    return "\"probe\":{\"endpoint\":\"127.0.0.1:" + std::to_string(probe_port()) + "\",\"magic\":1234,\"type\":201}";
}

struct Ticket {
    int conn;
    std::string ruleset;
    std::string version, disc_fp;  // of the first title queued for
    bool accepted = false;
};

std::vector<Ticket> s_queue;  // waiting, in queue order
std::vector<Ticket> s_offer;  // the two players of the current offer
int s_match = 0;
std::chrono::steady_clock::time_point s_offer_lapses;  // when an unanswered offer ends

void op_rulesets(Server& s, Conn& c, const std::string&) {
    send_text(s, c,
              "{\"op\":\"automatch_rulesets_ok\"," + probe_object() +
                  ",\"rulesets\":[{\"id\":\"ranked\",\"label\":\"Ranked 1v1\",\"caps_summary\":\"delay 4\","
                  "\"game_version\":\"1.0\",\"max_slots\":2},{\"id\":\"casual\",\"label\":\"Casual\"}]}");
}

void offer_if_two(Server& s) {
    if (s_queue.size() < 2 || !s_offer.empty()) return;
    s_offer = {s_queue[0], s_queue[1]};
    s_queue.erase(s_queue.begin(), s_queue.begin() + 2);
    ++s_match;
    s_offer_lapses =
        std::chrono::steady_clock::now() + std::chrono::seconds(env_int("LOBBY_AUTOMATCH_ACCEPT_SECS", 15) + 2);
    for (size_t i = 0; i < 2; ++i) {
        Conn* me = conn_by_id(s, s_offer[i].conn);
        const Conn* other = conn_by_id(s, s_offer[1 - i].conn);
        if (!me || !other) continue;
        send_text(s, *me,
                  "{\"op\":\"automatch_found\",\"match_id\":\"m" + std::to_string(s_match) +
                      "\",\"opponent\":{\"handle\":" + quoted(other->name) +
                      ",\"discord_username\":" + quoted(other->name + "#0001") +
                      ",\"country\":\"SE\"},\"ruleset_id\":\"ranked\","
                      "\"ruleset_label\":\"Ranked 1v1\",\"est_rtt_ms\":40,\"accept_secs\":" +
                      std::to_string(env_int("LOBBY_AUTOMATCH_ACCEPT_SECS", 15)) + "}");
    }
}

void op_queue(Server& s, Conn& c, const std::string& msg) {
    if (json_str(msg, "disc_fp").size() != 64) return send_error(s, c, "need_disc_fp");
    for (const Ticket& t : s_queue)
        if (t.conn == c.id) return send_error(s, c, "already_queued");
    s_queue.push_back({c.id, json_str(msg, "ruleset_id"), json_str(msg, "game_version"), json_str(msg, "disc_fp")});
    send_text(s, c,
              "{\"op\":\"automatch_queued\",\"ticket_id\":\"t" + std::to_string(c.id) +
                  "\",\"titles\":[{\"pool\":" + std::to_string(s_queue.size()) + "}]," + probe_object() + "}");
    offer_if_two(s);
}

void op_cancel(Server& s, Conn& c, const std::string&) {
    for (size_t i = 0; i < s_queue.size(); ++i)
        if (s_queue[i].conn == c.id) s_queue.erase(s_queue.begin() + long(i));
    send_text(s, c, "{\"op\":\"automatch_cancelled\",\"reason\":\"cancelled\"}");
}

void op_accept(Server& s, Conn& c, const std::string& msg) {
    if (s_offer.size() != 2) return send_error(s, c, "no_match");
    const bool accept = json_bool(msg, "accept", false);
    if (!accept) {
        for (const Ticket& t : s_offer)
            if (Conn* m = conn_by_id(s, t.conn))
                send_text(s, *m,
                          m->id == c.id
                              ? "{\"op\":\"automatch_cancelled\",\"reason\":\"declined\",\"cooldown_secs\":" +
                                    std::to_string(env_int("LOBBY_AUTOMATCH_COOLDOWN", 30)) + "}"
                              : std::string("{\"op\":\"automatch_cancelled\",\"reason\":\"opponent_declined\"}"));
        s_offer.clear();
        return;
    }
    for (Ticket& t : s_offer) t.accepted = t.accepted || t.conn == c.id;
    send_text(s, c, "{\"op\":\"automatch_accept_ok\",\"accept\":true}");
    if (!s_offer[0].accepted || !s_offer[1].accepted) return;
    Conn* host = conn_by_id(s, s_offer[0].conn);
    Conn* guest = conn_by_id(s, s_offer[1].conn);
    const Ticket first = s_offer[0];
    s_offer.clear();
    if (!host || !guest) return;
    Room r;
    r.id = "L" + std::to_string(s.next_room++);
    r.name = "Automatch";
    r.game = host->game;
    // The room is for the host's disc: a later join is checked against it as any room's.
    r.version = first.version;
    r.disc_fp = first.disc_fp;
    r.host_id = host->player_id;
    r.host_endpoint = host->peer_ip + ":7777";
    r.guest_endpoint = guest->peer_ip + ":7778";
    r.seats[0] = host->id;
    r.seats[1] = guest->id;
    host->lobby_id = guest->lobby_id = r.id;
    host->ready = guest->ready = false;
    Room& room = s.rooms[r.id] = r;
    send_text(s, *host, room_message(s, room, "created", *host));
    send_text(s, *guest, room_message(s, room, "joined", *guest));
}

void op_rtt(Server& s, Conn& c, const std::string&) { send_text(s, c, "{\"op\":\"automatch_rtt_ok\"}"); }

// The offer ends without a match: each player who still wants one goes back to the front of the
// queue (told with "automatch_requeue"), the others are told why with "automatch_cancelled".
void end_offer(Server& s, const char* reason) {
    std::vector<Ticket> back;
    for (const Ticket& t : s_offer) {
        Conn* m = conn_by_id(s, t.conn);
        if (!m || m->closing) continue;
        if (t.accepted) {
            back.push_back(Ticket{t.conn, t.ruleset, t.version, t.disc_fp, false});
        } else {
            send_text(s, *m, std::string("{\"op\":\"automatch_cancelled\",\"reason\":\"") + reason + "\"}");
        }
    }
    s_offer.clear();
    s_queue.insert(s_queue.begin(), back.begin(), back.end());
    for (const Ticket& t : back)
        if (Conn* m = conn_by_id(s, t.conn))
            send_text(s, *m,
                      "{\"op\":\"automatch_requeue\",\"queued\":true,\"titles\":[{\"pool\":" +
                          std::to_string(s_queue.size()) + "}]}");
    offer_if_two(s);
}

LobbyOpRegistrar reg_rulesets("automatch_rulesets", op_rulesets), reg_queue("automatch_queue", op_queue),
    reg_cancel("automatch_cancel", op_cancel), reg_accept("automatch_accept", op_accept),
    reg_rtt("automatch_rtt", op_rtt);

}  // namespace

// A player who leaves takes their ticket along; an offer they were part of ends, and whoever had
// accepted it waits again at the front of the queue.
void automatch_forget(Server& s, int conn_id) {
    std::erase_if(s_queue, [&](const Ticket& t) { return t.conn == conn_id; });
    bool in_offer = false;
    for (Ticket& t : s_offer)
        if (t.conn == conn_id) {
            in_offer = true;
            t.conn = -1;
        }
    if (!in_offer) return;
    // The one who stays is put back as if they had accepted.
    for (Ticket& t : s_offer)
        if (t.conn >= 0) t.accepted = true;
    end_offer(s, "opponent_left");
}

void automatch_tick(Server& s) {
    if (!s_offer.empty() && std::chrono::steady_clock::now() >= s_offer_lapses) end_offer(s, "timeout");
}

}  // namespace lobby_server
