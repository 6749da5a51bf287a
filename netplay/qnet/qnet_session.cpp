/*
 * Takes a session from its first hello to its goodbye and answers for its peers' liveness. Each
 * qnet_session_pump receives before it sends: hellos and readies until the host finds the occupied
 * seats ready and sends the start, then bundles, state transfers and delay changes. dispatch drops
 * what does not decode or belongs to another session, stamps the sender as heard and passes the
 * message to its handler. Those stamps feed the disconnect queries and the throttle in
 * qnet_session_send. A session is created, started, pumped regularly and destroyed last, after any
 * goodbye.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "netplay/qnet/qnet_session_internal.h"
#include "platform/clock.h"

namespace {

constexpr int kPumpDatagrams = 64;
// Bounds one receive call, so a full socket cannot hold up the pump; a pump during a transfer
// makes up to five calls, 2560 datagrams at most.
constexpr int kPumpDatagramsDuringTransfer = 512;

int s_delay_mismatch_printed = 0;

// The time moves on even when the send was held back, so the next try waits out the interval
// instead of coming on every pump. The hello carries this side's delay, which guests take over
// from the host's.
void send_hello(QNetSession* s, uint64_t now) {
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_hello(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                          s->config.seats, s->delay, kQNetWireVersion);
    if (n > 0) qnet_session_send(s, buf, n);
    s->last_hello_ms = now;
    s->hello_due = 0;
}

void send_ready(QNetSession* s, uint64_t now) {
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_ready(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot);
    if (n > 0) qnet_session_send(s, buf, n);
    s->last_ready_ms = now;
    s->ready_due = 0;
}

// Sent when the host starts and again for a READY from an occupied seat after that, which makes up
// for a lost START.
void send_start(QNetSession* s) {
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_start(buf, sizeof buf, s->config.magic, s->config.session_id, 0);
    if (n > 0) qnet_session_send(s, buf, n);
}

void enter_running(QNetSession* s, uint32_t tick) {
    s->state = QNET_STATE_RUNNING;
    s->sim_tick = s->live_tick = tick;
    qnet_session_fill_delay_frames(s);
    qnet_session_send_bundle(s);
}

void on_hello(QNetSession* s, const QNetDecoded* d) {
    if (d->seats != s->config.seats) return;
    if (d->version != kQNetWireVersion) {
        if (!s->peer_version) {
            std::fprintf(stderr,
                         "dravik-net: peer slot %u speaks wire version %u, this build %u \xE2\x80\x94 not linking "
                         "(update both to the same build)\n",
                         unsigned(d->sender), unsigned(d->version), unsigned(kQNetWireVersion));
            std::fflush(stderr);
            // 0 means no mismatch seen, so a peer's version 0 is kept as 255. The stored value
            // also limits the message to one per session.
            s->peer_version = d->version ? d->version : 255;
        }
        return;
    }
    if (s->state == QNET_STATE_HELLO) s->state = QNET_STATE_PEER_HEARD;
    // Only a side other than slot 0 adopts, and only from slot 0: a host at 5 brings a guest at 3
    // to 5. This is possible until the first tick has been simulated.
    if (s->config.local_slot == 0 || d->sender != 0 || d->delay < 2 || d->delay > 20 || d->delay == s->delay) return;
    const bool running = s->state == QNET_STATE_RUNNING;
    if (!running || s->sim_tick == 0) {
        s->delay = d->delay;
        s->config.input_delay = d->delay;
        if (!running) qnet_session_fill_delay_frames(s);
    } else if (!s_delay_mismatch_printed) {
        s_delay_mismatch_printed = 1;
        std::fprintf(stderr, "dravik-net: HELLO delay mismatch local=%u peer=%u after RUNNING \xE2\x80\x94 not adopting\n",
                     unsigned(s->delay), unsigned(d->delay));
        std::fflush(stderr);
    }
}

void dispatch(QNetSession* s, const uint8_t* buf, int n) {
    QNetDecoded decoded;
    QNetDecoded* d = &decoded;
    if (qnet_proto_decode(buf, size_t(n), s->config.magic, d) != 0 || d->session_id != s->config.session_id) return;
    // A START counts as slot 0's and a DELAY_SYNC as no seat's: the latter renews the session's
    // receive time but not a seat's.
    int sender = d->sender;
    if (d->type == QNET_MSG_START) sender = 0;
    if (d->type == QNET_MSG_DELAY_SYNC) sender = -1;
    // Only a datagram that decoded and carries this session's id gets this far, so a stray one
    // neither settles the pending peer nor counts as a sign of life.
    qnet_transport_accept_pending_peer(&s->transport);
    const uint64_t now = qnet_session_now(s);
    s->last_rx_ms = now;
    // 0 marks a seat never heard, so a clock reading of 0 is stored as 1.
    if (sender >= 0 && sender < 8 && sender != s->wire_slot) s->seat_rx_ms[sender] = now ? now : 1;
    ++s->datagrams;
    // Control messages of another epoch are dropped, yet they have already counted as a sign of
    // life.
    if (qnet_proto_is_rb_control(d->type) && d->epoch != s->epoch) return;
    switch (d->type) {
    case QNET_MSG_HELLO: on_hello(s, d); break;
    case QNET_MSG_READY:
        if (sender < s->config.seats) {
            s->ready[sender] = 1;
            // A running seat sends no more readies, so this one was sent by a seat not yet
            // running, whose START may have been lost.
            if (s->host && s->start_sent && s->state == QNET_STATE_RUNNING && qnet_session_seat_occupied(s, sender))
                send_start(s);
        }
        break;
    case QNET_MSG_START:
        // A repeated START must not set the ticks back.
        if (s->state != QNET_STATE_RUNNING) enter_running(s, d->tick);
        break;
    case QNET_MSG_BYE:
        if (sender != s->wire_slot) {
            s->bye = 1;
            if (sender < 8) s->bye_mask |= 1u << sender;
        }
        break;
    case QNET_MSG_INPUT: qnet_session_on_input(s, d); break;
    case QNET_MSG_DELAY_SYNC: qnet_session_on_delay_sync(s, d); break;
    case QNET_MSG_INPUT_CONFIRM: qnet_session_on_input_confirm(s, d); break;
    case QNET_MSG_STATE_BEGIN:
    case QNET_MSG_STATE_CHUNK:
    case QNET_MSG_STATE_ACK:
    case QNET_MSG_STATE_PROBE:
    case QNET_MSG_STATE_PROBE_REPLY:
    case QNET_MSG_STATE_PROBE_DONE: qnet_session_on_state_message(s, d); break;
    default: qnet_session_on_control(s, d); break;
    }
}

void receive(QNetSession* s) {
    uint8_t buf[kQNetMaxDatagram];
    const int limit = qnet_session_xfer_active(s) ? kPumpDatagramsDuringTransfer : kPumpDatagrams;
    for (int i = 0; i < limit; ++i) {
        const int n = qnet_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        dispatch(s, buf, n);
    }
}

// The per-seat silence rule for a seat never heard: only after a long grace since creation.
bool never_heard_gone(const QNetSession* s, uint32_t timeout_ms) {
    // The grace is sixty timeouts, at least 90 s: a limit of 1000 ms gives 90 s, one of 5000 ms
    // gives 300 s.
    if (s->state != QNET_STATE_HELLO && s->state != QNET_STATE_RUNNING) return false;
    const uint64_t grace = std::max<uint64_t>(60ull * timeout_ms, 90000ull);
    return qnet_os_monotonic_ms() - s->created_ms > grace;
}

}  // namespace

uint64_t qnet_session_now(const QNetSession* s) {
    return s->callbacks.now ? s->callbacks.now(s->callbacks.user) : qnet_os_monotonic_ms();
}

// A mask of 0 means all seats are taken. With 3 seats and a mask of 5 (binary 101), seats 0 and 2
// are occupied and 1 is empty.
int qnet_session_seat_occupied(const QNetSession* s, int seat) {
    if (seat < 0 || seat >= s->config.seats) return 0;
    return s->config.occupied_mask == 0 || (s->config.occupied_mask >> seat) & 1u ? 1 : 0;
}

namespace {

// A stopped or suspended peer's socket keeps every datagram sent to it until its buffer fills
// (about 250 of ours on a default loopback socket); a full buffer then drops the goodbye, and the
// peer, running again, waits out its liveness limit. So once 64 datagrams have gone out unanswered,
// or the peer has been silent for a second, it gets a few datagrams a burst, the bursts further
// apart the longer it stays silent, enough to keep it alive and to hand it the newest inputs; the
// first datagram it sends ends this.
bool quiet_peer_holds_back(QNetSession* s) {
    if (s->state != QNET_STATE_RUNNING || !s->last_rx_ms || s->bye || qnet_session_state_busy(s)) return false;
    // A changed receive time means the peer spoke, or was marked alive by
    // qnet_session_touch_peer_liveness, and gives it a fresh allowance.
    if (s->quiet_rx_mark != s->last_rx_ms) {
        s->quiet_rx_mark = s->last_rx_ms;
        s->quiet_sent = 0;
        s->quiet_burst_ms = 0;
    }
    const uint64_t now = qnet_session_now(s);
    const uint64_t silent = now > s->last_rx_ms ? now - s->last_rx_ms : 0;
    if (silent < 1000 && s->quiet_sent < 64) {
        ++s->quiet_sent;
        return false;
    }
    // At 3 s of silence four datagrams may go every 500 ms, about 8 a second; from 16 s on, four
    // every 4 s.
    const uint64_t gap = silent >= 16000 ? 4000
                         : silent >= 8000 ? 2000
                         : silent >= 4000 ? 1000
                         : silent >= 2000 ? 500
                                          : 250;
    if (!s->quiet_burst_ms || now - s->quiet_burst_ms >= gap) {
        s->quiet_burst_ms = now;
        s->quiet_burst_left = 4;
    }
    if (s->quiet_burst_left <= 0) return true;
    --s->quiet_burst_left;
    return false;
}

}  // namespace

// A datagram held back is dropped, not queued, and 0 is returned; what must arrive has to be sent
// again later.
int qnet_session_send(QNetSession* s, const uint8_t* bytes, int length) {
    if (quiet_peer_holds_back(s)) return 0;
    return qnet_transport_send(&s->transport, bytes, size_t(length));
}

QNetSession* qnet_session_create(const QNetSessionConfig* config, const QNetSessionCallbacks* callbacks) {
    if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish) return nullptr;
    if (config->seats < 2 || config->seats > 8 || config->local_slot > config->seats) return nullptr;
    // A local slot equal to the seat count is an observer, whose relay slot must be 0 or lie
    // outside the seats. With 2 seats, slot 0 is the host, 1 the guest and 2 an observer.
    if (config->local_slot == config->seats && config->relay_slot != 0 && config->relay_slot < config->seats)
        return nullptr;
    // Zeroed memory is the starting state: 0 is read as never heard, not sent or none. No
    // constructor runs, and qnet_session_destroy gives the memory back with free.
    auto* s = static_cast<QNetSession*>(std::calloc(1, sizeof(QNetSession)));
    if (!s) return nullptr;
    s->config = *config;
    s->callbacks = *callbacks;
    s->observer = config->local_slot == config->seats;
    s->wire_slot = s->observer && config->relay_slot ? config->relay_slot : config->local_slot;
    s->host = !s->observer && config->local_slot == 0;
    s->delay = config->input_delay;
    s->state = QNET_STATE_CONNECTING;
    for (uint32_t& tip : s->contiguous_tip) tip = 0xFFFFFFFFu;
    s->created_ms = qnet_os_monotonic_ms();
    s->rb.rb_peer_slot = -1;
    s->rb.last_take = -1;
    s->xfer.current = -1;
    s->xfer.id_counter = 1;
    s->xfer.learned = QNetXferWindow{262144, 64, 80};
    qnet_transport_init(&s->transport);
    return s;
}

// Sends no goodbye: that has to go out first, while the transport is still open.
void qnet_session_destroy(QNetSession* session) {
    if (!session) return;
    qnet_session_xfer_release(session);
    qnet_transport_shutdown(&session->transport);
    qnet_session_ice_release(session);
    std::free(session);
}

// The due flags make the next pump send without waiting for the interval. On failure the session
// stays in its connecting state, where the pump sends neither hello nor ready.
static int started(QNetSession* s, int rc) {
    if (rc != 0) return -1;
    s->state = QNET_STATE_HELLO;
    s->hello_due = 1;
    s->ready_due = 1;
    return 0;
}

int qnet_session_start_lan(QNetSession* session, const char* bind_text, const char* peer_text) {
    if (!session) return -1;
    return started(session, qnet_transport_start_lan(&session->transport, bind_text, peer_text));
}

int qnet_session_start_lan_hub(QNetSession* session, const char* bind_text) {
    if (!session) return -1;
    return started(session, qnet_transport_start_lan_hub(&session->transport, bind_text));
}

void qnet_session_pump(QNetSession* s) {
    if (!s) return;
    qnet_session_ice_step(s);
    receive(s);
    const uint64_t now = qnet_session_now(s);
    if (s->state == QNET_STATE_HELLO && (s->hello_due || now - s->last_hello_ms > 99)) send_hello(s, now);
    if (s->state == QNET_STATE_HELLO || s->state == QNET_STATE_PEER_HEARD) {
        if (s->ready_due || now - s->last_ready_ms > 99) send_ready(s, now);
        // An observer's slot is no seat, so the start does not wait for it.
        if (!s->observer) s->ready[s->config.local_slot] = 1;
        bool all = true;
        for (int seat = 0; seat < s->config.seats; ++seat)
            if (qnet_session_seat_occupied(s, seat) && !s->ready[seat]) all = false;
        // Only the host leaves the handshake here; the others run when its START arrives. It
        // begins at tick 0, the tick send_start gives them.
        if (all && s->host && !s->start_sent) {
            send_start(s);
            s->start_sent = 1;
            enter_running(s, 0);
        }
    }
    qnet_session_drive_profiles(s);
    if (s->xfer.probe.active) qnet_session_drive_probe(s);
    // Up to four rounds in one pump, so replies that are already in can move the transfer on
    // before the next pump.
    for (int pass = 0; pass < 4 && qnet_session_xfer_active(s); ++pass) {
        qnet_session_drive_sender(s);
        if (qnet_session_xfer_all_complete(s)) break;
        receive(s);
    }
    // About four hellos a second while suppress is set or a state exchange is busy; each one
    // renews the receive time that the peer's disconnect check reads.
    if (s->state == QNET_STATE_RUNNING && (s->suppress || qnet_session_state_busy(s)) && now - s->last_hello_ms > 249)
        send_hello(s, now);
    qnet_session_send_bundle(s);
    // Repeated every 50 ms while the change is pending, since a datagram can be lost.
    if (s->state == QNET_STATE_RUNNING && s->pending_delay && now - s->delay_sync_ms >= 50) {
        uint8_t buf[kQNetMaxDatagram];
        const int n = qnet_proto_encode_delay_sync(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                   s->pending_delay_value, s->pending_delay_tick);
        if (n > 0) qnet_session_send(s, buf, n);
        s->delay_sync_ms = now;
    }
}

int qnet_session_wait_recv(QNetSession* session, int ms) {
    return qnet_session_wait_recv_until(session, platform::mono_ns() + uint64_t(ms < 0 ? 0 : ms) * 1000000u);
}

int qnet_session_wait_recv_until(QNetSession* session, uint64_t deadline_ns) {
    return session ? qnet_transport_wait_until(&session->transport, deadline_ns) : 0;
}

int qnet_session_send_bye(QNetSession* session) {
    if (!session || session->transport.kind == QNET_LINK_NONE) return -1;
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_bye(buf, sizeof buf, session->config.magic, session->config.session_id,
                                        session->wire_slot);
    if (n < 0) return -1;
    // Three copies, as one may be lost, and straight to the transport: the throttle for a quiet
    // peer must not swallow the goodbye. The return value does not tell whether they went out.
    for (int i = 0; i < 3; ++i) qnet_transport_send(&session->transport, buf, size_t(n));
    return 0;
}

// A goodbye from another seat counts at once, even with a timeout of 0, which turns only the
// silence rule off. One peer's datagrams hide another's silence here; the per-seat query tells
// them apart.
bool qnet_session_peer_disconnected(QNetSession* s, uint32_t timeout_ms) {
    if (!s) return false;
    if (s->bye) return true;
    if (timeout_ms == 0) return false;
    if (s->last_rx_ms) return qnet_os_monotonic_ms() - s->last_rx_ms >= timeout_ms;
    return never_heard_gone(s, timeout_ms);
}

// A goodbye comes first, then this seat's own silence: at a timeout of 3000 it is gone from 3000
// ms on. A seat never heard gets the much longer grace.
int qnet_session_peer_slot_disconnected(QNetSession* s, int seat, uint32_t timeout_ms) {
    if (!s || seat < 0 || seat >= 8 || seat == s->config.local_slot || !qnet_session_seat_occupied(s, seat)) return 0;
    if ((s->bye_mask >> seat) & 1u) return 1;
    if (timeout_ms == 0) return 0;
    if (s->seat_rx_ms[seat]) return qnet_session_now(s) - s->seat_rx_ms[seat] >= timeout_ms ? 1 : 0;
    return never_heard_gone(s, timeout_ms) ? 1 : 0;
}

uint32_t qnet_session_disconnected_peers(QNetSession* s, uint32_t timeout_ms) {
    uint32_t mask = 0;
    if (!s) return 0;
    for (int seat = 0; seat < s->config.seats && seat < 8; ++seat)
        if (qnet_session_peer_slot_disconnected(s, seat, timeout_ms)) mask |= 1u << seat;
    return mask;
}

// True only after a goodbye; silence, however long, does not count here.
int qnet_session_peer_gone(QNetSession* s, int seat) {
    return s && seat >= 0 && seat < 8 && ((s->bye_mask >> seat) & 1u) ? 1 : 0;
}

uint32_t qnet_session_peer_gone_mask(QNetSession* s) { return s ? s->bye_mask : 0; }

// -1 means there is no age to give (own seat, out of range or never heard), while 0 means heard
// this very millisecond.
int64_t qnet_session_peer_rx_age_ms(QNetSession* s, int seat) {
    if (!s || seat < 0 || seat >= s->config.seats || seat == s->config.local_slot || !s->seat_rx_ms[seat]) return -1;
    return int64_t(qnet_session_now(s) - s->seat_rx_ms[seat]);
}

// Restarts the silence clocks without a datagram, except for seats that said goodbye. A seat never
// heard gets a stamp too, and from then on falls under the plain timeout instead of the long
// grace.
void qnet_session_touch_peer_liveness(QNetSession* s) {
    if (!s) return;
    uint64_t now = qnet_session_now(s);
    if (!now) now = 1;
    for (int seat = 0; seat < s->config.seats; ++seat)
        if (seat != s->config.local_slot && qnet_session_seat_occupied(s, seat) && !((s->bye_mask >> seat) & 1u))
            s->seat_rx_ms[seat] = now;
    if (!s->bye) s->last_rx_ms = now;
}

// 0 means no mismatch, and -1 a stored 255, which a peer announcing version 0 leaves.
int qnet_session_peer_wire_version_mismatch(QNetSession* s) {
    if (!s || !s->peer_version) return 0;
    return s->peer_version == 255 ? -1 : s->peer_version;
}

int qnet_session_local_slot(const QNetSession* s) { return s ? s->config.local_slot : -1; }
int qnet_session_is_observer(const QNetSession* s) { return s && s->observer ? 1 : 0; }
uint32_t qnet_session_sim_tick(const QNetSession* s) { return s ? s->sim_tick : 0; }
uint32_t qnet_session_live_tick(const QNetSession* s) { return s ? std::max(s->sim_tick, s->live_tick) : 0; }
int qnet_session_is_running(const QNetSession* s) { return s && s->state == QNET_STATE_RUNNING ? 1 : 0; }
int qnet_session_committed_delay(const QNetSession* s) { return s ? s->delay : 0; }

void qnet_session_get_stats(QNetSession* s, QNetSessionStats* st) {
    if (!st) return;
    std::memset(st, 0, sizeof *st);
    if (!s) return;
    const uint64_t now = qnet_session_now(s);
    st->sim_tick = s->sim_tick;
    st->input_delay = s->delay;
    st->local_slot = s->config.local_slot;
    st->seats = s->config.seats;
    st->running = s->state == QNET_STATE_RUNNING;
    st->bye = s->bye ? 1 : 0;
    st->rx_age_ms = s->last_rx_ms ? int64_t(now - s->last_rx_ms) : 0;
    bool any = false;
    for (int seat = 0; seat < s->config.seats; ++seat) {
        if (seat == s->config.local_slot || !qnet_session_seat_occupied(s, seat)) continue;
        const uint32_t tip = qnet_ring_highest_valid(&s->remote[seat]);
        // The newest tip among the peers, not the slowest: 100 and 97 give 100.
        if (!any || tip > st->remote_tip) st->remote_tip = tip;
        any = true;
    }
    // The unsigned difference read as signed gives a negative lead when the peer trails: tip 98 at
    // tick 100 is -2.
    st->remote_lead = any ? int32_t(st->remote_tip - s->sim_tick) : 0;
    st->peer_ack = s->config.seats == 2 ? s->peer_ack : 0;
    st->admit_result = s->admit_result;
    st->consecutive_stalls = s->consecutive_stalls;
    st->admitted_ticks = s->admitted_ticks;
    st->stall_episodes = s->stall_episodes;
    st->wait_ms = s->consecutive_stalls ? uint32_t(now - s->wait_start_ms) : 0;
    // Takes in the wait still going on, so a long stall shows before it ends.
    st->max_wait_ms = std::max(s->max_wait_ms, st->wait_ms);
    st->input_desync = s->desync ? 1 : 0;
    st->desync_tick = s->desync_tick;
    st->desync_local_sum = s->desync_local;
    st->desync_remote_sum = s->desync_remote;
    qnet_session_ice_stats(s, st);
    st->datagrams_received = s->datagrams;
    st->bundles_sent = s->bundles;
    st->bye_mask = s->bye_mask;
    qnet_session_xfer_stats(s, st);
    // Seats past the count get -1, since the 0 left by the clearing would read as heard just now.
    for (int seat = 0; seat < 8; ++seat)
        st->seat_rx_age_ms[seat] = seat < s->config.seats ? qnet_session_peer_rx_age_ms(s, seat) : -1;
}
