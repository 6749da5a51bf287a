// The lobby's host keeps an ICE agent per seated guest and each guest one towards the host, so the
// pairs are connected before the match launches; guests report their path, both ends measure the
// round trip, and signals that beat the member list are held.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/qnet/qnet_host_ice.h"

namespace {

// Used when the caller passes no STUN host at all; an empty name means gathering without a STUN
// server.
constexpr const char* kBuiltInStunHost = "stun.l.google.com";
constexpr uint16_t kBuiltInStunPort = 19302;
constexpr const char* kMagic = "QNETHP1";
// Time an agent gets to connect, counted from when it was built.
constexpr uint64_t kFailAfterMs = 25000;
// Pause between a guest noticing the failure and building a new agent.
constexpr uint64_t kRestartAfterMs = 20000;
constexpr uint64_t kDirectEveryMs = 45000;
constexpr uint64_t kHoldMs = 30000;
constexpr uint64_t kProbeEveryMs = 1000;

enum Role { kNone = 0, kHost = 1, kGuest = 2 };

// Cut to the field's size.
void copy_text(char* out, size_t size, const char* text) {
    // A null text becomes an empty string. One byte is kept for the terminator, so size must be at
    // least 1.
    const size_t n = text ? strnlen(text, size - 1) : 0;
    std::memcpy(out, text ? text : "", n);
    out[n] = '\0';
}

// Looks at the first 63 characters at most, so longer ids that differ only after that count as the
// same player.
bool same_id(const char* a, const char* b) { return std::strncmp(a, b, 63) == 0; }

// Called by an agent with its peer slot as user pointer; it turns the agent's signal into a lobby
// message for that player.
void peer_emit(const QNetSignal* signal, void* user) {
    auto* peer = static_cast<QNetHostIcePeer*>(user);
    QNetHostIce* t = peer->table;
    // Signal types 1, 3 and 5 travel as 131, 133 and 135; others are dropped. Generation 0 is
    // mute, because the receiver matches signals by generation.
    const int lobby_type = signal->type == 1 ? 131 : signal->type == 3 ? 133 : signal->type == 5 ? 135 : 0;
    if (!t->on_signal || !lobby_type || peer->generation == 0) return;
    t->on_signal(peer->player_id, lobby_type, int(peer->generation), signal->text, t->user);
}

// The agent goes first, since the wipe erases the pointer to it. The wipe also marks the slot as
// free.
void destroy_peer(QNetHostIcePeer& peer) {
    qnet_ice_agent_destroy(peer.agent);
    std::memset(&peer, 0, sizeof peer);
}

void clear_all(QNetHostIce* t) {
    for (QNetHostIcePeer& peer : t->peers) destroy_peer(peer);
    qnet_sig_hold_clear(&t->hold);
}

QNetHostIcePeer* find_peer(QNetHostIce* t, const char* player_id) {
    for (QNetHostIcePeer& peer : t->peers)
        if (peer.used && same_id(peer.player_id, player_id)) return &peer;
    return nullptr;
}

// Replaces the peer's agent and resets its path, timers and round trip. The generation is left to
// the caller. The agent keeps a pointer to p, so a peer must not move within the table while its
// agent lives.
bool build_agent(QNetHostIce* t, QNetHostIcePeer& p, uint64_t now) {
    qnet_ice_agent_destroy(p.agent);
    p.agent = nullptr;
    QNetIceConfig c{};
    if (!t->stun_given) {
        c.stun_host = kBuiltInStunHost;
        c.stun_port = kBuiltInStunPort;
    } else if (t->stun_host[0]) {
        c.stun_host = t->stun_host;
        // 3478 is the standard STUN port.
        c.stun_port = t->stun_port ? t->stun_port : 3478;
    }
    c.bind_address = t->bind_address[0] ? t->bind_address : nullptr;
    // The guest opens the exchange, so it gathers straight away, while a host's agent is not told
    // to.
    c.gather_at_once = t->role == kGuest ? 1 : 0;
    p.built_ms = now;
    p.path[0] = '\0';
    p.next_direct_ms = 0;
    p.restart_ms = 0;
    p.next_probe_ms = 0;
    // -1 marks a round trip not measured yet.
    p.rtt_ms = -1;
    p.agent = qnet_ice_agent_create(&c, peer_emit, &p);
    if (!p.agent) return false;
    if (qnet_ice_agent_start_gathering(p.agent) != 0) {
        qnet_ice_agent_destroy(p.agent);
        p.agent = nullptr;
        return false;
    }
    return true;
}

// Routing steps for a signal whose peer exists with a matching seat: generations first, then the agent.
void apply(QNetHostIce* t, QNetHostIcePeer& p, const QNetSignal& signal, uint64_t now) {
    const uint32_t generation = signal.flag;
    // On the host, type 2 opens a generation. The first one uses the agent built when the guest
    // was seated, a repeat of the current one is ignored, and a different one gets a fresh agent,
    // so leftovers of the failed attempt cannot mix in.
    if (t->role == kHost && signal.type == 2) {
        if (generation == 0 || generation == p.generation) return;
        if (p.generation != 0 && !build_agent(t, p, now)) return;
        p.generation = generation;
    } else if (generation != p.generation) {
        // Late signals of an earlier attempt end here.
        return;
    }
    // A frozen agent has its connection, and further signals are not passed to it.
    if (!p.agent || qnet_ice_agent_is_frozen(p.agent)) return;
    qnet_ice_agent_push_signal(p.agent, &signal);
}

// Held signals for the peer's current seat are applied in order; every held signal is then dropped.
void replay_held(QNetHostIce* t, QNetHostIcePeer& p, uint64_t now) {
    const int count = qnet_sig_hold_count(&t->hold, p.player_id);
    for (int i = 0; i < count; ++i) {
        const QNetSigHoldEntry* entry = qnet_sig_hold_get(&t->hold, p.player_id, i);
        if (entry && entry->seat == p.seat) {
            const QNetSignal copy = entry->signal;
            apply(t, p, copy, now);
        }
    }
    qnet_sig_hold_drop(&t->hold, p.player_id);
}

void send_probe(QNetIceAgent* agent, char kind, uint64_t stamp, uint32_t wait) {
    char text[48];
    const int n = qnet_ice_probe_format(text, sizeof text, kMagic, kind, stamp, wait);
    if (n > 0) qnet_ice_agent_send(agent, reinterpret_cast<const uint8_t*>(text), size_t(n));
}

// Drains the agent's datagrams, answering 'P' with 'Q' and turning a 'Q' into a round-trip sample.
// What does not parse as a probe is discarded.
void probe(QNetHostIcePeer& p, uint64_t now) {
    uint8_t buf[64];
    size_t n = 0;
    uint64_t arrival = 0;
    while (qnet_ice_agent_recv_at(p.agent, buf, sizeof buf, &n, &arrival) == 0) {
        char kind = 0;
        uint64_t stamp = 0;
        uint32_t wait = 0;
        if (qnet_ice_probe_parse(buf, n, kMagic, &kind, &stamp, &wait) != 0) continue;
        if (kind == 'P') {
            // Sends the stamp back with the time the probe lay here before being read, so polling
            // delay can be taken out of the sample. A datagram may arrive after now was read,
            // hence the test before subtracting.
            send_probe(p.agent, 'Q', stamp, uint32_t(now > arrival ? now - arrival : 0));
        } else if (kind == 'Q') {
            const int sample = qnet_ice_probe_sample(stamp, arrival, wait);
            if (sample < 0) continue;
            // The first sample is taken whole; later ones count for a quarter, with 2 added for
            // rounding. An average of 40 and a sample of 60 give 182 / 4 = 45.
            p.rtt_ms = p.rtt_ms < 0 ? sample : (3 * p.rtt_ms + sample + 2) / 4;
        }
    }
    if (now >= p.next_probe_ms) {
        send_probe(p.agent, 'P', now, 0);
        p.next_probe_ms = now + kProbeEveryMs;
    }
}

// False when there is no callback or it returns nonzero. The callers record a path only on true.
bool report(QNetHostIce* t, const char* json) { return t->on_path && t->on_path(json, t->user) == 0; }

// Reports the guest's path and restarts failed attempts. Runs on each update for a guest's peer
// that has an agent.
void guest_step(QNetHostIce* t, QNetHostIcePeer& p, uint64_t now) {
    const int state = qnet_ice_agent_state(p.agent);
    if (state == QNET_ICE_COMPLETED) {
        // A direct path is announced again every 45 seconds, or at once when a seat change has set
        // next_direct_ms to 0. A refused report leaves both fields alone and is tried again on the
        // next update.
        if (std::strcmp(p.path, "direct") == 0 && now < p.next_direct_ms) return;
        char type[16];
        qnet_ice_agent_selected_info(p.agent, type, sizeof type, nullptr, 0, nullptr, 0);
        char json[96];
        // Only these three candidate types are written into the JSON; for any other the field is
        // left out.
        const bool named = std::strcmp(type, "host") == 0 || std::strcmp(type, "srflx") == 0 ||
                           std::strcmp(type, "prflx") == 0;
        if (named)
            std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", "direct", type);
        else
            std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", "direct");
        if (report(t, json)) {
            ++t->path_reports;
            copy_text(t->last_path, sizeof t->last_path, "direct");
            copy_text(p.path, sizeof p.path, "direct");
            p.next_direct_ms = now + kDirectEveryMs;
        }
        return;
    }
    if (state != QNET_ICE_FAILED && now - p.built_ms <= kFailAfterMs) return;
    // Zero means this failure has not been handled yet: report it once and start the pause.
    // build_agent clears both the path and the timer, so the next agent can fail and report anew.
    if (!p.restart_ms) {
        if (std::strcmp(p.path, "fail") != 0) {
            char json[96];
            std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", "fail");
            if (report(t, json)) {
                ++t->path_reports;
                copy_text(t->last_path, sizeof t->last_path, "fail");
                copy_text(p.path, sizeof p.path, "fail");
            }
        }
        p.restart_ms = now + kRestartAfterMs;
    } else if (now >= p.restart_ms) {
        // The rebuilt agent offers at once, so the new generation must be in place before it emits.
        const uint32_t previous = p.generation;
        // Generations run from 1 to 255 and then return to 1, because 0 means none and the signal
        // carries the number in 8 bits.
        p.generation = p.generation >= 255 ? 1 : p.generation + 1;
        if (!build_agent(t, p, now)) p.generation = previous;
    }
}

}  // namespace

int qnet_host_ice_available() { return 1; }

// Zeroed memory is a valid empty table: no role, all peer slots free. The result is null when the
// allocation fails.
QNetHostIce* qnet_host_ice_create() { return static_cast<QNetHostIce*>(std::calloc(1, sizeof(QNetHostIce))); }

void qnet_host_ice_destroy(QNetHostIce** table) {
    if (!table || !*table) return;
    clear_all(*table);
    std::free(*table);
    *table = nullptr;
}

// The pump, to be called regularly with the current member list. It takes over the settings, drops
// peers that left, seats new ones and then polls the agents, so a newly seated peer is already
// polled in the same call.
void qnet_host_ice_update(QNetHostIce* t, const QNetHostIceParams* params) {
    if (!t) return;
    const uint64_t now = qnet_ice_now_ms();
    // Switching off destroys all agents and held signals; enabling it later starts from nothing.
    if (!params || !params->enabled || !params->members) {
        clear_all(t);
        t->role = kNone;
        return;
    }
    const int role = params->hosting ? kHost : kGuest;
    // Host and guest agents differ in gathering and generation, so none survives a change of role.
    if (role != t->role) {
        clear_all(t);
        t->last_path[0] = '\0';
        t->role = role;
    }
    t->on_signal = params->on_signal;
    t->on_path = params->on_path;
    t->user = params->user;
    t->stun_given = params->stun_host != nullptr;
    copy_text(t->stun_host, sizeof t->stun_host, params->stun_host);
    t->stun_port = params->stun_port;
    copy_text(t->bind_address, sizeof t->bind_address, params->bind_address);
    const char* bind = std::getenv("QNET_HOST_ICE_BIND");
    // The environment only fills in a bind address the caller left empty, whereas
    // QNET_HOST_ICE_NO_STUN overrides the caller's STUN server.
    if (bind && bind[0] && !t->bind_address[0]) copy_text(t->bind_address, sizeof t->bind_address, bind);
    const char* no_stun = std::getenv("QNET_HOST_ICE_NO_STUN");
    if (no_stun && no_stun[0] == '1') {
        t->stun_given = 1;
        t->stun_host[0] = '\0';
    }
    const int count = params->member_count > 0 ? params->member_count : 0;
    // A guest takes the first member as the host and accepts signals from no one else.
    if (role == kGuest) copy_text(t->host_player_id, sizeof t->host_player_id, count ? params->members[0].player_id : "");

    for (QNetHostIcePeer& p : t->peers) {
        if (!p.used) continue;
        const QNetHostIceMember* member = nullptr;
        for (int i = 0; i < count && !member; ++i)
            if (params->members[i].player_id && params->members[i].seat >= 0 &&
                same_id(params->members[i].player_id, p.player_id))
                member = &params->members[i];
        if (!member) {
            destroy_peer(p);
            continue;
        }
        // A changed seat keeps the agent and its connection. Signals held for the new seat are
        // applied now, and the path is reported again under it.
        if (member->seat != p.seat || params->local_seat != p.local_seat) {
            p.seat = member->seat;
            p.local_seat = params->local_seat;
            replay_held(t, p, now);
            p.next_direct_ms = 0;
        }
    }

    for (int i = 0; i < count && i < 8; ++i) {
        const QNetHostIceMember& member = params->members[i];
        if (!member.player_id || !member.player_id[0] || member.seat < 0 || find_peer(t, member.player_id)) continue;
        QNetHostIcePeer* slot = nullptr;
        for (QNetHostIcePeer& p : t->peers)
            if (!p.used) {
                slot = &p;
                break;
            }
        if (!slot) break;
        std::memset(slot, 0, sizeof *slot);
        slot->used = 1;
        // table, player id and generation must be set before build_agent, because peer_emit reads
        // them if the agent emits during the build.
        slot->table = t;
        copy_text(slot->player_id, sizeof slot->player_id, member.player_id);
        slot->seat = member.seat;
        slot->local_seat = params->local_seat;
        // A guest starts with generation 1 and can signal at once; a host stays at 0 until the
        // guest's first offer brings a number.
        slot->generation = role == kGuest ? 1 : 0;
        // On failure the slot is freed, so the next update tries this member again.
        if (build_agent(t, *slot, now))
            replay_held(t, *slot, now);
        else
            destroy_peer(*slot);
    }

    for (QNetHostIcePeer& p : t->peers) {
        if (!p.used || !p.agent) continue;
        qnet_ice_agent_poll(p.agent);
        if (qnet_ice_agent_state(p.agent) == QNET_ICE_COMPLETED) {
            // Freezing comes with completion, and from then on apply ignores signals for this
            // peer.
            qnet_ice_agent_freeze(p.agent);
            probe(p, now);
        }
        if (role == kGuest) guest_step(t, p, now);
    }

    qnet_sig_hold_expire(&t->hold, now, kHoldMs);
}

// Covers the whole range from 131 to 136, although qnet_host_ice_push_signal accepts only the odd
// types.
int qnet_host_ice_sig_is_ours(int lobby_type) { return lobby_type >= 131 && lobby_type <= 136 ? 1 : 0; }

// Takes a lobby signal from another player. Returns -1 and counts a rejection if it is malformed
// or, on a guest, not from the host; a null table gives -1 too.
int qnet_host_ice_push_signal(QNetHostIce* t, const char* player_id, int seat, int lobby_type, int generation,
                              const char* text) {
    if (!t) return -1;
    const bool refused = t->role == kNone || !player_id || !player_id[0] || seat < 0 || lobby_type < 131 ||
                         lobby_type > 136 || lobby_type % 2 == 0 || generation < 0 || generation >= 256 ||
                         (t->role == kGuest && !same_id(player_id, t->host_player_id));
    if (refused) {
        ++t->rejected;
        return -1;
    }
    QNetSignal signal{};
    // The reverse of peer_emit as seen from the other end: what left as type 1 arrives as 2 and 3
    // arrives as 4, while 5 stays 5.
    signal.type = lobby_type == 131 ? 2 : lobby_type == 133 ? 4 : 5;
    signal.flag = uint8_t(generation);
    signal.seat = 255;
    copy_text(signal.text, sizeof signal.text, text);
    const uint64_t now = qnet_ice_now_ms();
    QNetHostIcePeer* p = find_peer(t, player_id);
    // No agent for this player yet, or another seat than the one known: the signal waits until an
    // update brings the matching member entry.
    if (!p || !p->agent || p->seat != seat) return qnet_sig_hold_push(&t->hold, player_id, seat, &signal, now);
    apply(t, *p, signal, now);
    return 0;
}

int qnet_host_ice_peer_completed(const QNetHostIce* t, const char* player_id) {
    if (!t || !player_id) return 0;
    const QNetHostIcePeer* p = find_peer(const_cast<QNetHostIce*>(t), player_id);
    return p && p->agent && qnet_ice_agent_state(p->agent) == QNET_ICE_COMPLETED ? 1 : 0;
}

// Hands a connected agent over to the caller, who must release it with
// qnet_host_ice_destroy_agent. Returns null while the pair is not connected.
QNetIceAgent* qnet_host_ice_take_completed(QNetHostIce* t, const char* player_id) {
    if (!qnet_host_ice_peer_completed(t, player_id)) return nullptr;
    QNetHostIcePeer* p = find_peer(t, player_id);
    QNetIceAgent* agent = p->agent;
    // The callback's user pointer is the slot about to be wiped, so it has to be detached first.
    qnet_ice_agent_set_emit(agent, nullptr, nullptr);
    qnet_ice_agent_freeze(agent);
    // Wiped directly, because destroy_peer would destroy the agent just given away. An update that
    // still lists the player seats a new peer with a new agent.
    std::memset(p, 0, sizeof *p);
    return agent;
}

void qnet_host_ice_destroy_agent(QNetIceAgent* agent) { qnet_ice_agent_destroy(agent); }

// Returns -1 for an unknown seat as well as for one without a sample so far.
int qnet_host_ice_peer_rtt_ms(const QNetHostIce* t, int seat) {
    if (!t) return -1;
    for (const QNetHostIcePeer& p : t->peers)
        if (p.used && p.seat == seat) return p.rtt_ms;
    return -1;
}

int qnet_host_ice_held_count(const QNetHostIce* t, const char* player_id) {
    return t ? qnet_sig_hold_count(&t->hold, player_id) : 0;
}

void qnet_host_ice_status(const QNetHostIce* t, QNetHostIceStatus* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!t) return;
    out->role = t->role;
    const uint64_t now = qnet_ice_now_ms();
    for (const QNetHostIcePeer& p : t->peers) {
        if (!p.used) continue;
        // Entries are packed, so an index here need not match the peer's slot in the table.
        QNetHostIceStatusEntry& e = out->entry[out->entries++];
        copy_text(e.player_id, sizeof e.player_id, p.player_id);
        e.seat = p.seat;
        e.ice_state = p.agent ? qnet_ice_agent_state(p.agent) : 0;
        // A pair that found no route by the guest's failure limit has failed, even where libnice
        // keeps trying (no candidates from the other side): it is shown so until a rebuilt agent of
        // the next generation tries again.
        const bool stalled = p.agent && e.ice_state != QNET_ICE_COMPLETED && now - p.built_ms > kFailAfterMs;
        // The guest goes on showing a reported failure until build_agent clears the path for the
        // next attempt.
        if (stalled || (t->role == kGuest && std::strcmp(p.path, "fail") == 0)) e.ice_state = QNET_ICE_FAILED;
        e.generation = p.generation;
        if (e.ice_state == QNET_ICE_COMPLETED) {
            ++out->completed;
            char type[16];
            qnet_ice_agent_selected_info(p.agent, type, sizeof type, nullptr, 0, nullptr, 0);
            copy_text(e.path, sizeof e.path, type);
        }
    }
    out->held_overflows = int32_t(t->hold.overflows);
    out->rejected = int32_t(t->rejected);
    out->path_reports = int32_t(t->path_reports);
    copy_text(out->last_path, sizeof out->last_path, t->last_path);
}
