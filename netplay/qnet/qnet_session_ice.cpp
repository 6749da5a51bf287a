// A session's ICE links: its own agents or adopted ones, their signals, its ICE state, freezing, and
// the one automatic fallback to a TURN relay when the direct path does not come up.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/qnet/qnet_fallbacks.h"
#include "netplay/qnet/qnet_ice.h"
#include "netplay/qnet/qnet_session_internal.h"

namespace {

int agent_send(QNetIceAgent* agent, const uint8_t* bytes, size_t length) {
    return qnet_ice_agent_send(agent, bytes, length);
}

int agent_recv(QNetIceAgent* agent, uint8_t* buf, size_t capacity) {
    size_t n = 0;
    // A failed receive gives -1, while a successful one gives its byte count, so the two stay
    // apart even at length 0.
    return qnet_ice_agent_recv(agent, buf, capacity, &n) == 0 ? int(n) : -1;
}

void single_emit(const QNetSignal* signal, void* user) {
    auto* s = static_cast<QNetSession*>(user);
    if (s->callbacks.emit_signal) s->callbacks.emit_signal(signal, s->callbacks.user);
}

// A hub agent's signal names its guest's seat so the lobby can route it.
void hub_emit(const QNetSignal* signal, void* user) {
    auto* context = static_cast<QNetIceHubContext*>(user);
    QNetSession* s = context->session;
    if (!s->callbacks.emit_signal) return;
    // The agent's signal is const, so the seat is written into a copy that lives only for the
    // duration of the callback.
    QNetSignal copy = *signal;
    copy.seat = uint8_t(context->seat);
    s->callbacks.emit_signal(&copy, s->callbacks.user);
}

// Each start and adopt path runs this before installing new agents. Clearing hub_mask matters as
// much as freeing them: the state, step and stats functions pick the hub or single-agent branch by
// that mask.
void destroy_agents(QNetSession* s) {
    qnet_ice_agent_destroy(s->ice_agent);
    s->ice_agent = nullptr;
    for (QNetIceAgent*& agent : s->hub_agents) {
        qnet_ice_agent_destroy(agent);
        agent = nullptr;
    }
    s->hub_mask = 0;
}

void arm_single_link(QNetSession* s, QNetIceAgent* agent) {
    // Shut down first, so that it acts on the previous link and not on the one filled in below.
    qnet_transport_shutdown(&s->transport);
    s->transport.kind = QNET_LINK_ICE;
    s->transport.send_fn = agent_send;
    s->transport.recv_fn = agent_recv;
    s->transport.agent = agent;
}

// Sets the marks the relay fallback measures from: the start time for stalls, and the datagram
// count for telling whether this link has carried any traffic. CONNECTING is the only state from
// which qnet_session_ice_step moves on to the hello.
void stamp_start(QNetSession* s) {
    s->ice_start_ms = qnet_session_now(s);
    s->ice_connected_ms = 0;
    s->ice_datagram_base = s->datagrams;
    s->state = QNET_STATE_CONNECTING;
}

void enter_hello(QNetSession* s, uint64_t now) {
    s->state = QNET_STATE_HELLO;
    s->hello_due = 1;
    s->ready_due = 1;
    // Zero means "not connected yet", so a clock reading of 0 is stored as 1. A time already set
    // is kept.
    if (!s->ice_connected_ms) s->ice_connected_ms = now ? now : 1;
}

// Takes only a whole decimal number within low to high. A value out of range is not clamped but
// replaced by the fallback: with 2000 to 60000 and fallback 5000, "1500" and "3000ms" both give
// 5000.
uint64_t timer_from_env(const char* name, uint64_t low, uint64_t high, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno || *end || text[0] == '-' || value < low || value > high) return fallback;
    return value;
}

// Applies to the single agent only, and does nothing once the fallback is done, when the agent is
// relay-only already, or without a TURN server. Otherwise it restarts the agent on failure, on a
// stall while connecting, or when a finished direct link stays silent.
void relay_fallback_check(QNetSession* s, uint64_t now) {
    QNetIceAgent* a = s->ice_agent;
    if (qnet_ice_agent_relay_fallback_done(a) || qnet_ice_agent_is_force_relay(a) || !qnet_ice_agent_has_turn(a))
        return;
    QNetIceFallbackTimers timers;
    qnet_ice_fallback_timers(&timers);
    if (timers.disabled) return;
    const uint64_t early = timers.private_ms < timers.stall_ms ? timers.private_ms : timers.stall_ms;
    // Counts as 0 when no start is stamped or the clock is not past it, because the unsigned
    // subtraction would otherwise wrap to a huge time and trigger the fallback at once.
    const uint64_t elapsed = s->ice_start_ms && now > s->ice_start_ms ? now - s->ice_start_ms : 0;
    const int state = qnet_ice_agent_state(a);
    const bool only_private = qnet_ice_agent_remote_only_private(a) != 0;
    bool fall_back = state == QNET_ICE_FAILED;
    if (state == QNET_ICE_CONNECTED || state == QNET_ICE_COMPLETED) {
        char path[16];
        qnet_ice_agent_selected_info(a, path, sizeof path, nullptr, 0, nullptr, 0);
        // A link can come up and still carry nothing. With the default dead_ms of 6000, a direct
        // link stamped at 3000 with no datagram since the start falls back at 9000. A relay path
        // is left alone, since a restart would only lead to a relay again.
        fall_back = s->datagrams == s->ice_datagram_base && s->ice_connected_ms &&
                    now >= s->ice_connected_ms + timers.dead_ms && std::strcmp(path, "unknown") != 0 &&
                    std::strcmp(path, "relay") != 0;
    } else if (state == QNET_ICE_GATHERING || state == QNET_ICE_CONNECTING) {
        // With the defaults and a start at 10000, an agent that has seen only private remotes
        // falls back at 12500, any other at 15000.
        fall_back = (only_private && elapsed >= early) || elapsed >= timers.stall_ms;
    }
    if (!fall_back) return;
    if (only_private)
        std::fprintf(stderr,
                     "qnet_ice: TURN fallback with RFC1918-only remotes so far \xE2\x80\x94 restarting force_relay so "
                     "both sides can gather typ relay (early=%llums stall=%llums)\n",
                     static_cast<unsigned long long>(early), static_cast<unsigned long long>(timers.stall_ms));
    else
        std::fprintf(stderr, "qnet_ice: TURN fallback after host/STUN stall (%llums) \xE2\x80\x94 restarting force_relay\n",
                     static_cast<unsigned long long>(timers.stall_ms));
    std::fflush(stderr);
    // When the restart is refused, the stamps and the session state stay as they were.
    if (qnet_ice_agent_restart_force_relay(a) != 0) return;
    // The relay attempt gets its own clock. The state may already be HELLO here, so it goes back
    // to CONNECTING; otherwise enter_hello would not run again when the relay link completes.
    s->ice_start_ms = now;
    s->ice_connected_ms = 0;
    s->state = QNET_STATE_CONNECTING;
}

}  // namespace

// Reads the environment anew on each call, with all times in milliseconds. Both the fallback check
// and qnet_session_ice_gave_up use it, so they work from the same limits.
void qnet_ice_fallback_timers(QNetIceFallbackTimers* out) {
    out->stall_ms = timer_from_env("QNET_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
    out->private_ms = timer_from_env("QNET_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
    out->dead_ms = timer_from_env("QNET_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
    const char* off = std::getenv("QNET_ICE_NO_RELAY_FALLBACK");
    // Any non-empty value that does not begin with '0' turns the fallback off, so "no" disables it
    // as well as "1".
    out->disabled = off && off[0] && off[0] != '0' ? 1 : 0;
}

int qnet_session_start_ice(QNetSession* s, const QNetIceConfig* config) {
    if (!s || !config) return -1;
    destroy_agents(s);
    QNetIceConfig copy = *config;
    s->ice_agent = qnet_ice_agent_create(&copy, single_emit, s);
    if (!s->ice_agent) {
        qnet_transport_shutdown(&s->transport);
        return -1;
    }
    arm_single_link(s, s->ice_agent);
    stamp_start(s);
    return qnet_ice_agent_start_gathering(s->ice_agent) == 0 ? 0 : -1;
}

int qnet_session_start_ice_hub(QNetSession* s, const QNetIceConfig* config, uint32_t seat_mask) {
    // Only bits 1 to 7 may be set: 0x06 asks for seats 1 and 2, while 0x01 is refused because seat
    // 0 is no guest.
    if (!s || !config || seat_mask == 0 || (seat_mask & ~0xFEu)) return -1;
    destroy_agents(s);
    bool ok = true;
    for (int seat = 1; seat < 8 && ok; ++seat) {
        if (!((seat_mask >> seat) & 1u)) continue;
        QNetIceConfig copy = *config;
        // All the guests' agents come from one config, so a fixed port in it must not be handed to
        // several of them.
        copy.local_port = 0;
        copy.gather_at_once = 0;
        // The agent keeps a pointer to this context for its signals, so it lives in the session
        // and not on the stack.
        s->hub_context[seat] = QNetIceHubContext{s, seat};
        s->hub_agents[seat] = qnet_ice_agent_create(&copy, hub_emit, &s->hub_context[seat]);
        ok = s->hub_agents[seat] != nullptr;
    }
    if (ok) ok = qnet_transport_start_ice_hub(&s->transport, agent_send, agent_recv, s->hub_agents) == 0;
    for (int seat = 1; seat < 8 && ok; ++seat)
        if (s->hub_agents[seat]) ok = qnet_ice_agent_start_gathering(s->hub_agents[seat]) == 0;
    // One seat's failure undoes the whole hub; no partial set of guests is left running.
    if (!ok) {
        destroy_agents(s);
        qnet_transport_shutdown(&s->transport);
        return -1;
    }
    // Set only after every agent has started, since a non-zero mask is what makes the other
    // functions treat this session as a hub.
    s->hub_mask = seat_mask;
    stamp_start(s);
    return 0;
}

int qnet_session_start_ice_hub_adopt(QNetSession* s, const QNetIceHubEntry* entries, int count) {
    if (!s || !entries || count < 1 || count > 7) return -1;
    uint32_t mask = 0;
    // Every entry is checked before anything changes, so a bad seat, a repeated seat, a null agent
    // or one not completed returns -1 with the session's present links intact.
    for (int i = 0; i < count; ++i) {
        const int seat = entries[i].seat;
        if (seat < 1 || seat > 7 || (mask >> seat) & 1u || !entries[i].agent ||
            qnet_ice_agent_state(entries[i].agent) != QNET_ICE_COMPLETED)
            return -1;
        mask |= 1u << seat;
    }
    destroy_agents(s);
    for (int i = 0; i < count; ++i) {
        const int seat = entries[i].seat;
        s->hub_context[seat] = QNetIceHubContext{s, seat};
        s->hub_agents[seat] = entries[i].agent;
        // Signals now go to this session under the guest's seat, replacing whatever callback the
        // agent had before.
        qnet_ice_agent_set_emit(entries[i].agent, hub_emit, &s->hub_context[seat]);
        qnet_ice_agent_freeze(entries[i].agent);
    }
    if (qnet_transport_start_ice_hub(&s->transport, agent_send, agent_recv, s->hub_agents) != 0) {
        // The agents are detached, not destroyed: after a failed adoption they still belong to the
        // caller, and a later destroy_agents must not find them here.
        for (int i = 0; i < count; ++i) {
            qnet_ice_agent_set_emit(entries[i].agent, nullptr, nullptr);
            s->hub_agents[entries[i].seat] = nullptr;
        }
        return -1;
    }
    s->hub_mask = mask;
    // Drops the receive time left by an earlier link. The agents are completed already, so the
    // next qnet_session_ice_step can go straight from CONNECTING to the hello.
    s->last_rx_ms = 0;
    stamp_start(s);
    return 0;
}

int qnet_session_adopt_ice_agent(QNetSession* s, QNetIceAgent* agent) {
    if (!s || !agent || qnet_ice_agent_state(agent) != QNET_ICE_COMPLETED) return -1;
    destroy_agents(s);
    s->ice_agent = agent;
    qnet_ice_agent_set_emit(agent, single_emit, s);
    qnet_ice_agent_freeze(agent);
    arm_single_link(s, agent);
    s->last_rx_ms = 0;
    stamp_start(s);
    return 0;
}

// Reaches the single agent only. In a hub session, or with no agent, the signal is dropped without
// notice; hubs use qnet_session_push_signal_from, which reports an empty seat.
void qnet_session_push_signal(QNetSession* s, const QNetSignal* signal) {
    if (s && s->ice_agent) qnet_ice_agent_push_signal(s->ice_agent, signal);
}

int qnet_session_push_signal_from(QNetSession* s, int seat, const QNetSignal* signal) {
    if (!s || seat < 1 || seat > 7 || !s->hub_agents[seat]) return -1;
    qnet_ice_agent_push_signal(s->hub_agents[seat], signal);
    return 0;
}

int qnet_session_ice_state(const QNetSession* s) {
    if (!s) return 0;
    if (!s->hub_mask) return s->ice_agent ? qnet_ice_agent_state(s->ice_agent) : 0;
    int least = QNET_ICE_COMPLETED;
    bool any = false;
    for (int seat = 1; seat < 8; ++seat) {
        if (!s->hub_agents[seat]) continue;
        const int state = qnet_ice_agent_state(s->hub_agents[seat]);
        if (state == QNET_ICE_FAILED) return QNET_ICE_FAILED;
        // Relies on the enum values rising with progress up to COMPLETED. With seat 1 completed
        // and seat 2 still connecting, the hub reports connecting.
        if (state < least) least = state;
        any = true;
    }
    return any ? least : 0;
}

int qnet_session_ice_gave_up(QNetSession* s) {
    if (!s || qnet_session_ice_state(s) != QNET_ICE_FAILED) return 0;
    QNetIceAgent* failed = s->ice_agent;
    if (s->hub_mask) {
        // Adopted agents are not restarted: any failed one ends the link.
        for (QNetIceAgent* agent : s->hub_agents)
            if (agent && qnet_ice_agent_state(agent) == QNET_ICE_FAILED) failed = agent;
    } else {
        // These conditions must match the early returns in relay_fallback_check. If they drift
        // apart, a session would report giving up while a restart is still due, or wait for one
        // that cannot come.
        QNetIceFallbackTimers timers;
        qnet_ice_fallback_timers(&timers);
        const bool fallback_left = !timers.disabled && qnet_ice_agent_has_turn(failed) &&
                                   !qnet_ice_agent_is_force_relay(failed) &&
                                   !qnet_ice_agent_relay_fallback_done(failed);
        if (fallback_left) return 0;
    }
    return qnet_ice_agent_relay_gather_failed(failed) ? 2 : 1;
}

// Polls the agents and carries the session from CONNECTING to HELLO. A hub waits until every
// guest's agent has completed, and has no relay fallback of its own.
void qnet_session_ice_step(QNetSession* s) {
    const uint64_t now = qnet_session_now(s);
    if (s->hub_mask) {
        bool any = false, all = true;
        for (int seat = 1; seat < 8; ++seat) {
            QNetIceAgent* agent = s->hub_agents[seat];
            if (!agent) continue;
            any = true;
            qnet_ice_agent_poll(agent);
            if (qnet_ice_agent_state(agent) == QNET_ICE_COMPLETED)
                qnet_ice_agent_freeze(agent);
            else
                all = false;
        }
        if (s->state == QNET_STATE_CONNECTING && any && all) enter_hello(s, now);
        return;
    }
    QNetIceAgent* a = s->ice_agent;
    if (!a) return;
    // Runs before the poll and only until the match is running, so a link in play is not torn down
    // for a relay restart.
    if (s->state < QNET_STATE_RUNNING) relay_fallback_check(s, now);
    qnet_ice_agent_poll(a);
    const bool completed = qnet_ice_agent_state(a) == QNET_ICE_COMPLETED;
    // With a TURN server the agent stays open to the fallback until traffic flows.
    if (completed && (!qnet_ice_agent_has_turn(a) || s->datagrams != s->ice_datagram_base))
        qnet_ice_agent_freeze(a);
    if (s->state == QNET_STATE_CONNECTING && completed) {
        // Either side's restart puts both on the relay: the link that came up is the relay's.
        if (qnet_ice_agent_relay_fallback_done(a)) qnet_fallback_note(QNetFallback::relay_link);
        enter_hello(s, now);
    }
}

// The receive drops of a hub are added to what the struct already holds, so the caller must pass
// one whose counter starts at zero.
void qnet_session_ice_stats(QNetSession* s, QNetSessionStats* st) {
    st->ice_state = uint32_t(qnet_session_ice_state(s));
    if (s->hub_mask) {
        const char* path = st->ice_state == QNET_ICE_FAILED      ? "failed"
                           : st->ice_state == QNET_ICE_COMPLETED ? "hub"
                                                                 : "pending";
        std::snprintf(st->path, sizeof st->path, "%s", path);
        for (QNetIceAgent* agent : s->hub_agents) st->ice_receive_drops += qnet_ice_agent_recv_drops(agent);
        return;
    }
    if (!s->ice_agent) {
        std::snprintf(st->path, sizeof st->path, "lan");
        return;
    }
    char path[16];
    qnet_ice_agent_selected_info(s->ice_agent, path, sizeof path, st->local_address, sizeof st->local_address,
                                 st->remote_address, sizeof st->remote_address);
    const int state = int(st->ice_state);
    // Failure overrides any selected path. "unknown" is shown as "pending" while the link is still
    // coming up, but stays "unknown" once the agent is connected or completed.
    if (state == QNET_ICE_FAILED)
        std::snprintf(st->path, sizeof st->path, "failed");
    else if (std::strcmp(path, "unknown") == 0 && state != QNET_ICE_CONNECTED && state != QNET_ICE_COMPLETED)
        std::snprintf(st->path, sizeof st->path, "pending");
    else
        std::snprintf(st->path, sizeof st->path, "%s", path);
    st->ice_receive_drops = qnet_ice_agent_recv_drops(s->ice_agent);
}

// Frees the agents without touching the transport, which may still point at them, so nothing may
// be sent or received over that link afterwards.
void qnet_session_ice_release(QNetSession* s) { destroy_agents(s); }
