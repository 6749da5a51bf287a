// Automatch: rulesets, the server latency probe, queueing with the disc fingerprint and mod
// declaration, the five-state answer machine and the refusal sentences.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/lobby/lobby_internal.h"
#include "netplay/qnet/qnet_fallbacks.h"
#include "netplay/qnet/qnet_os.h"

namespace {

struct AutomatchRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[64];
    int max_slots;
};

struct AutomatchFound {
    char opponent_handle[64];
    char opponent_discord[64];
    char country[4];
    char ruleset_id[48];
    char ruleset_label[64];
    int rtt_ms;
    int seconds_left;
};

struct PsxLobbyAutomatch {
    int available, rulesets_requested;
    int ruleset_count;
    AutomatchRuleset rulesets[8];
    int state;  // 0 idle, 1 queued, 2 found, 3 accepted, 4 failed
    char ticket_id[40], match_id[40];
    int queued_secs, pool;
    char failure[160];
    AutomatchFound found;
    uint64_t answer_deadline_ms;
    char probe_host[128];
    int probe_port, probe_magic, probe_type;
    uint32_t probe_token;
    uint64_t probe_sent_ms;
    int probe_socket = -1;
    int rtt_ms = -1;
    int rtt_sent;
    int queue_request_pending;
    int room;
};

PsxLobbyAutomatch s_am;

template <size_t N>
void copy(char (&field)[N], const char* text) {
    lobby_copy_text(field, N, text ? text : "");
}

void fail(const char* text) {
    s_am.state = 4;
    s_am.queue_request_pending = 0;
    copy(s_am.failure, text);
    std::fprintf(stderr, "psx_lobby: automatch failed: %s\n", s_am.failure);
}

void send(const char* text) {
    queue_send(text);
    flush_pending();
}

void close_probe() {
    if (s_am.probe_socket >= 0) close(s_am.probe_socket);
    s_am.probe_socket = -1;
    s_am.probe_sent_ms = 0;
}

void probe_send() {
    if (!s_am.probe_host[0] || s_am.probe_port <= 0 || s_am.probe_sent_ms) return;
    char port[16];
    std::snprintf(port, sizeof port, "%d", s_am.probe_port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(s_am.probe_host, port, &hints, &found) != 0 || !found) return;
    const int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) qnet_os_enable_arrival_stamps(fd);
    const uint64_t now = lobby_now_ms();
    const uint32_t token = uint32_t(now * 2654435761u) ^ uint32_t(now >> 32) ^ 0x5A17C0DEu;
    uint8_t datagram[14] = {};
    const uint32_t magic = uint32_t(s_am.probe_magic);
    const uint16_t type = uint16_t(s_am.probe_type ? s_am.probe_type : 200);
    for (int i = 0; i < 4; ++i) datagram[i] = uint8_t(magic >> (8 * i));
    datagram[4] = uint8_t(type);
    datagram[5] = uint8_t(type >> 8);
    for (int i = 0; i < 4; ++i) datagram[6 + i] = uint8_t(token >> (8 * i));
    const bool sent = fd >= 0 && sendto(fd, datagram, sizeof datagram, MSG_NOSIGNAL, found->ai_addr,
                                        found->ai_addrlen) == ssize_t(sizeof datagram);
    freeaddrinfo(found);
    if (!sent) {
        if (fd >= 0) close(fd);
        return;
    }
    if (s_am.probe_socket >= 0) close(s_am.probe_socket);
    s_am.probe_socket = fd;
    s_am.probe_token = token;
    s_am.probe_sent_ms = now ? now : 1;
}

void send_rtt() {
    char msg[64];
    std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", s_am.rtt_ms);
    send(msg);
    s_am.rtt_sent = 1;
}

void ingest_probe(const char* message) {
    char probe[1024];
    if (!json_extract_object(message, "probe", probe, sizeof probe)) return;
    char endpoint[160];
    json_get_str(probe, "endpoint", endpoint, sizeof endpoint);
    const char* colon = std::strrchr(endpoint, ':');
    if (colon && colon[1]) {
        std::snprintf(s_am.probe_host, sizeof s_am.probe_host, "%.*s", int(colon - endpoint), endpoint);
        s_am.probe_port = std::atoi(colon + 1);
    }
    s_am.probe_magic = json_get_int(probe, "magic", 0);
    s_am.probe_type = json_get_int(probe, "type", 200);
}

void first_pool(const char* message) {
    const char* p = json_array_start(message, "titles");
    if (!p) return;
    char first[512];
    if (!json_next_object(p, first, 511, sizeof first)) {
        s_am.pool = 0;
        return;
    }
    s_am.pool = json_get_int(first, "pool", 0);
}

void clear_found() {
    s_am.found = AutomatchFound{};
    s_am.answer_deadline_ms = 0;
}

struct RefusalText {
    const char* code;
    const char* text;
};

constexpr RefusalText kRefusals[] = {
    {"need_account", "Sign in to use automatch"},
    {"automatch_off", "This server has no automatch queues"},
    {"already_queued", "This account is already in a queue"},
    {"already_in_lobby", "Leave the room first"},
    {"unknown_ruleset", "That queue type is gone -- refresh"},
    {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
    {"version_not_pooled", "This release is not the one this queue pools"},
    {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
    {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
    {"slots_not_pooled", "Automatch is two-player only"},
    {"queue_full", "The queue is full -- try again shortly"},
};

}  // namespace

void lobby_automatch_reset() {
    s_am.ticket_id[0] = s_am.match_id[0] = '\0';
    s_am.state = 0;
    s_am.queued_secs = s_am.pool = 0;
    s_am.rtt_sent = s_am.queue_request_pending = 0;
    clear_found();
}

// The welcome of a new connection forgets everything automatch knew.
void lobby_automatch_forget() {
    lobby_automatch_reset();
    s_am.available = s_am.rulesets_requested = s_am.ruleset_count = 0;
    close_probe();
    s_am.rtt_ms = -1;
    s_am.room = 0;
}

int lobby_automatch_found_or_accepted() { return s_am.state == 2 || s_am.state == 3; }
void lobby_set_automatch_room(int flag) { s_am.room = flag ? 1 : 0; }

int lobby_automatch_take_error(const char* code, const char* message) {
    if (!code || !(s_am.queue_request_pending || (s_am.state >= 1 && s_am.state <= 3))) return 0;
    for (const RefusalText& r : kRefusals)
        if (!std::strcmp(code, r.code)) {
            fail(r.text);
            return 1;
        }
    if (std::strcmp(code, "cooldown") != 0) return 0;
    const int retry = json_get_int(message, "retry_secs", 0);
    char text[160];
    if (retry >= 1)
        std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", retry);
    else
        std::snprintf(text, sizeof text, "Cooldown For Declining");
    fail(text);
    return 1;
}

void lobby_automatch_pump() {
    if (!s_am.probe_sent_ms) return;
    const uint64_t now = lobby_now_ms();
    uint8_t reply[64];
    for (;;) {
        // Timed by the echo's arrival, not by this frame's read.
        uint64_t arrival = now;
        const int n = qnet_os_recvfrom_at(s_am.probe_socket, reply, sizeof reply, nullptr, nullptr, &arrival);
        if (n < 0) break;
        if (n < 10) continue;
        const uint32_t token =
            uint32_t(reply[6]) | uint32_t(reply[7]) << 8 | uint32_t(reply[8]) << 16 | uint32_t(reply[9]) << 24;
        if (token != s_am.probe_token) continue;
        if (now - s_am.probe_sent_ms > 2000) break;
        const uint64_t rtt = arrival > s_am.probe_sent_ms ? arrival - s_am.probe_sent_ms : 0;
        s_am.rtt_ms = int(rtt > 2000 ? 2000 : rtt);
        std::fprintf(stderr, "psx_lobby: automatch probe %s:%d rtt=%d ms\n", s_am.probe_host, s_am.probe_port,
                     s_am.rtt_ms);
        close_probe();
        if (s_am.state == 1 && !s_am.rtt_sent) send_rtt();
        return;
    }
    if (now - s_am.probe_sent_ms > 2000) {
        std::fprintf(stderr, "psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                     s_am.probe_host, s_am.probe_port);
        qnet_fallback_note(QNetFallback::latency_probe_unanswered);
        close_probe();
    }
}

int lobby_automatch_handle_op(const char* op, const char* message) {
    if (!std::strcmp(op, "automatch_rulesets_ok")) {
        s_am.available = 1;
        s_am.rulesets_requested = 0;
        s_am.ruleset_count = 0;
        ingest_probe(message);
        char object[1024];
        for (const char* p = json_array_start(message, "rulesets"); p && s_am.ruleset_count < 8;) {
            p = json_next_object(p, object, 1023, sizeof object);
            if (!p) break;
            AutomatchRuleset r{};
            json_get_str(object, "id", r.id, sizeof r.id);
            json_get_str(object, "label", r.label, sizeof r.label);
            json_get_str(object, "caps_summary", r.caps_summary, sizeof r.caps_summary);
            json_get_str(object, "game_version", r.game_version, sizeof r.game_version);
            r.max_slots = json_get_int(object, "max_slots", 2);
            if (r.id[0]) s_am.rulesets[s_am.ruleset_count++] = r;
        }
        std::fprintf(stderr, "psx_lobby: automatch %d ruleset(s) for \"%s\"\n", s_am.ruleset_count, g_lc.game_name);
        if (s_am.ruleset_count > 0 && s_am.rtt_ms < 0) probe_send();
    } else if (!std::strcmp(op, "automatch_queued")) {
        s_am.state = 1;
        s_am.failure[0] = '\0';
        s_am.queue_request_pending = 0;
        json_get_str(message, "ticket_id", s_am.ticket_id, sizeof s_am.ticket_id);
        s_am.queued_secs = 0;
        first_pool(message);
        ingest_probe(message);
        if (s_am.rtt_ms < 0)
            probe_send();
        else if (!s_am.rtt_sent)
            send_rtt();
        std::fprintf(stderr, "psx_lobby: automatch queued (pool=%d)\n", s_am.pool);
    } else if (!std::strcmp(op, "automatch_status")) {
        if (s_am.state == 1) {
            s_am.queued_secs = json_get_int(message, "queued_secs", s_am.queued_secs);
            first_pool(message);
        }
    } else if (!std::strcmp(op, "automatch_found")) {
        clear_found();
        json_get_str(message, "match_id", s_am.match_id, sizeof s_am.match_id);
        char opponent[1024] = "";
        json_extract_object(message, "opponent", opponent, sizeof opponent);
        json_get_str(opponent, "handle", s_am.found.opponent_handle, sizeof s_am.found.opponent_handle);
        json_get_str(opponent, "discord_username", s_am.found.opponent_discord, sizeof s_am.found.opponent_discord);
        json_get_str(opponent, "country", s_am.found.country, sizeof s_am.found.country);
        json_get_str(message, "ruleset_id", s_am.found.ruleset_id, sizeof s_am.found.ruleset_id);
        json_get_str(message, "ruleset_label", s_am.found.ruleset_label, sizeof s_am.found.ruleset_label);
        s_am.found.rtt_ms = json_get_int(message, "est_rtt_ms", -1);
        int secs = json_get_int(message, "accept_secs", 15);
        if (secs < 0) secs = 0;
        s_am.found.seconds_left = secs;
        s_am.state = 2;
        s_am.answer_deadline_ms = lobby_now_ms() + uint64_t(secs) * 1000;
        std::fprintf(stderr, "psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n",
                     s_am.found.opponent_handle, s_am.found.rtt_ms, secs);
    } else if (!std::strcmp(op, "automatch_accept_ok")) {
        const char* v = std::strstr(message, "\"accept\"");
        const char* colon = v ? std::strchr(v + 8, ':') : nullptr;
        while (colon && (*++colon == ' ')) {
        }
        if (colon && !std::strncmp(colon, "false", 5))
            lobby_automatch_reset();
        else if (s_am.state == 2 || s_am.state == 3)
            s_am.state = 3;
    } else if (!std::strcmp(op, "automatch_requeue")) {
        if (json_get_bool(message, "queued", 1)) {
            s_am.state = 1;
            clear_found();
            first_pool(message);
            std::fprintf(stderr, "psx_lobby: automatch re-queued (the offer lapsed)\n");
        } else {
            fail("The server is out of rooms -- try again shortly");
        }
    } else if (!std::strcmp(op, "automatch_cancelled")) {
        char reason[32];
        json_get_str(message, "reason", reason, sizeof reason);
        const int cooldown = json_get_int(message, "cooldown_secs", 0);
        lobby_automatch_reset();
        const bool timeout = !std::strcmp(reason, "timeout");
        if ((timeout || !std::strcmp(reason, "declined")) && cooldown >= 1) {
            char text[160];
            std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", cooldown);
            fail(text);
        } else if (timeout) {
            fail("The offer lapsed before you answered");
        }
    } else if (std::strcmp(op, "automatch_rtt_ok") != 0) {
        return 0;
    }
    return 1;
}

extern "C" {

int psx_lobby_automatch_room() { return s_am.room; }
int psx_lobby_automatch_available() { return s_am.available && s_am.ruleset_count > 0 ? 1 : 0; }

void psx_lobby_automatch_request_rulesets() {
    if (!psx_lobby_connected() || !g_lc.game_name[0] || s_am.rulesets_requested) return;
    char game[136], msg[200];
    json_escape(g_lc.game_name, game, sizeof game);
    std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_rulesets\",\"game_name\":\"%s\"}", game);
    send_or_queue(msg);
    s_am.rulesets_requested = 1;
}

int psx_lobby_automatch_ruleset_count() { return s_am.ruleset_count; }

int psx_lobby_automatch_ruleset_get(int i, PsxLobbyRuleset* out) {
    if (!out || i < 0 || i >= s_am.ruleset_count) return 0;
    const AutomatchRuleset& r = s_am.rulesets[i];
    *out = PsxLobbyRuleset{};
    lobby_copy_text(out->id, sizeof out->id, r.id);
    lobby_copy_text(out->label, sizeof out->label, r.label);
    lobby_copy_text(out->caps_summary, sizeof out->caps_summary, r.caps_summary);
    lobby_copy_text(out->game_version, sizeof out->game_version, r.game_version);
    out->seat_count = r.max_slots;
    return 1;
}

int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions) {
    const char* id = ruleset_id && *ruleset_id ? ruleset_id : (s_am.ruleset_count ? s_am.rulesets[0].id : "");
    if (!*id || !psx_lobby_connected()) return -1;
    if ((s_am.state >= 1 && s_am.state <= 3) || s_am.queue_request_pending) return -1;
    if (std::strlen(g_lc.disc_fp) != 64) {
        fail("this build cannot fingerprint its disc, so it cannot queue");
        return -1;
    }
    std::string exempt = "[";
    for (const char* p = exemptions; p && *p;) {
        const size_t n = std::strcspn(p, ";\n");
        if (n >= 1 && n <= 159) {
            char piece[160], escaped[330];
            std::snprintf(piece, sizeof piece, "%.*s", int(n), p);
            json_escape(piece, escaped, sizeof escaped);
            exempt += std::string(exempt.size() > 1 ? "," : "") + "\"" + escaped + "\"";
        }
        p += n;
        if (*p) ++p;
    }
    exempt += "]";
    if (exempt.size() > 767) {
        fail("too many mod exemptions to declare");
        return -1;
    }
    const bool with_rtt = s_am.rtt_ms >= 0;
    if (!with_rtt) probe_send();
    char game[136], version[136], ruleset[104], rtt[32] = "";
    json_escape(g_lc.game_name, game, sizeof game);
    json_escape(lobby_effective_version(), version, sizeof version);
    json_escape(id, ruleset, sizeof ruleset);
    if (with_rtt) std::snprintf(rtt, sizeof rtt, ",\"rtt_ms\":%d", s_am.rtt_ms);
    std::string msg = std::string("{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"") + game +
                      "\",\"game_version\":\"" + version + "\",\"disc_fp\":\"" + g_lc.disc_fp + "\",\"ruleset_id\":\"" +
                      ruleset + "\",\"max_slots\":2}],\"mods_enabled\":" + (mods_enabled ? "true" : "false") +
                      ",\"mod_exempt\":" + exempt + rtt + "}";
    send(msg.c_str());
    s_am.failure[0] = '\0';
    s_am.queue_request_pending = 1;
    if (with_rtt) s_am.rtt_sent = 1;
    return 0;
}

int psx_lobby_automatch_cancel() {
    if (!psx_lobby_connected()) return -1;
    send("{\"op\":\"automatch_cancel\"}");
    return 0;
}

int psx_lobby_automatch_state() { return s_am.state; }
int psx_lobby_automatch_queued_secs() { return s_am.queued_secs; }
int psx_lobby_automatch_pool() { return s_am.pool; }
const char* psx_lobby_automatch_error() { return s_am.failure; }

int psx_lobby_automatch_found_get(PsxLobbyFound* out) {
    if (!out || s_am.state != 2) return 0;
    *out = PsxLobbyFound{};
    lobby_copy_text(out->opponent_handle, sizeof out->opponent_handle, s_am.found.opponent_handle);
    lobby_copy_text(out->opponent_discord, sizeof out->opponent_discord, s_am.found.opponent_discord);
    lobby_copy_text(out->country, sizeof out->country, s_am.found.country);
    lobby_copy_text(out->ruleset_id, sizeof out->ruleset_id, s_am.found.ruleset_id);
    lobby_copy_text(out->ruleset_label, sizeof out->ruleset_label, s_am.found.ruleset_label);
    out->rtt_ms = s_am.found.rtt_ms;
    out->seconds_left = s_am.found.seconds_left;
    if (s_am.answer_deadline_ms) {
        const uint64_t now = lobby_now_ms();
        out->seconds_left = now >= s_am.answer_deadline_ms ? 0 : int((s_am.answer_deadline_ms - now + 999) / 1000);
    }
    return 1;
}

int psx_lobby_automatch_accept(int accept) {
    if (!psx_lobby_connected() || s_am.state != 2) return -1;
    char match[88], msg[160];
    json_escape(s_am.match_id, match, sizeof match);
    std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_accept\",\"match_id\":\"%s\",\"accept\":%s}", match,
                  accept ? "true" : "false");
    send(msg);
    if (accept)
        s_am.state = 3;
    else
        lobby_automatch_reset();
    return 0;
}

}  // extern "C"
