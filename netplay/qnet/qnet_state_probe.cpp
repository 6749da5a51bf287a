// The host asks its guests whether they already hold a described state before transferring it.
#include <cstring>

#include "netplay/qnet/qnet_session_internal.h"

namespace {

// Probes carry no id: these four values together tell whether a message belongs to the current
// one.
bool same_params(const QNetProbeState& p, const QNetDecoded* d) {
    return p.kind == d->kind && p.slot == d->probe_slot && p.size == d->size && p.tick == d->tick;
}

// The replied mask travels along, so seats already heard ignore the repeat. The send time is
// stamped even if nothing went out, which keeps the retry pace.
void send_probe(QNetSession* s, uint64_t now) {
    const QNetProbeState& p = s->xfer.probe;
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_state_probe_ex(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                   s->wire_slot, p.kind, p.slot, uint8_t(p.replied), p.size, p.tick);
    if (n > 0) qnet_session_send(s, buf, n);
    s->xfer.probe.send_ms = now;
}

void send_reply(QNetSession* s, uint64_t now) {
    const QNetProbeState& p = s->xfer.probe;
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_state_probe_reply(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                      s->wire_slot, p.kind, p.slot, uint8_t(p.answer ? 1 : 0), p.size,
                                                      p.tick);
    if (n > 0) qnet_session_send(s, buf, n);
    s->xfer.probe.send_ms = now;
}

void send_done(QNetSession* s, uint8_t kind, uint8_t slot, uint32_t size, uint32_t tick) {
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_state_probe_done(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                     s->wire_slot, kind, slot, size, tick);
    if (n > 0) qnet_session_send(s, buf, n);
}

void on_probe(QNetSession* s, const QNetDecoded* d) {
    if (s->host || s->observer) return;
    // The host already has this seat's answer.
    if (s->config.local_slot < 8 && ((d->flag >> s->config.local_slot) & 1u)) return;
    if (qnet_session_xfer_active(s)) return;
    QNetProbeState& p = s->xfer.probe;
    // A new description replaces whatever the guest was doing and waits for the game's answer. A
    // repeat of a question already answered means the host has not recorded the reply, so the
    // stored answer is sent again below.
    if (!p.active || p.host_side || p.pending || !same_params(p, d)) {
        qnet_session_probe_clear(s);
        p.active = 1;
        p.pending = 1;
        p.kind = d->kind;
        p.slot = d->probe_slot;
        p.size = d->size;
        p.tick = d->tick;
        return;
    }
    send_reply(s, qnet_session_now(s));
}

void on_reply(QNetSession* s, const QNetDecoded* d) {
    QNetProbeState& p = s->xfer.probe;
    const int from = d->sender;
    if (from >= 8) return;
    if (p.active && p.host_side) {
        // Only seats asked may answer, and only for the current description. A repeated reply
        // overwrites the seat's earlier verdict, so duplicates do no harm.
        if (((p.expected >> from) & 1u) && same_params(p, d)) {
            p.replied |= 1u << from;
            if (d->flag) p.matched |= 1u << from;
            else p.matched &= ~(1u << from);
        }
        return;
    }
    // With no probe running, a matching reply to the last completed one shows that the guest is
    // still waiting for its done message, so that is sent again.
    if (!p.active && p.done_valid && d->flag && p.done_kind == d->kind && p.done_slot == d->probe_slot &&
        p.done_size == d->size && p.done_tick == d->tick)
        send_done(s, p.done_kind, p.done_slot, p.done_size, p.done_tick);
}

void on_done(QNetSession* s, const QNetDecoded* d) {
    QNetProbeState& p = s->xfer.probe;
    if (p.active && !p.host_side && p.awaiting_done && same_params(p, d)) qnet_session_probe_clear(s);
}

}  // namespace

// Wipes the probe but carries the done fields over, because on_reply needs them after the probe
// has ended.
void qnet_session_probe_clear(QNetSession* s) {
    QNetProbeState& p = s->xfer.probe;
    const QNetProbeState keep = p;
    std::memset(&p, 0, sizeof p);
    p.done_valid = keep.done_valid;
    p.done_kind = keep.done_kind;
    p.done_slot = keep.done_slot;
    p.done_size = keep.done_size;
    p.done_tick = keep.done_tick;
}

void qnet_session_on_probe_message(QNetSession* s, const QNetDecoded* d) {
    switch (d->type) {
    case QNET_MSG_STATE_PROBE: on_probe(s, d); break;
    case QNET_MSG_STATE_PROBE_REPLY: on_reply(s, d); break;
    case QNET_MSG_STATE_PROBE_DONE: on_done(s, d); break;
    default: break;
    }
}

// The host repeats the question every 8 ms at the soonest until each expected seat has replied. A
// guest that matched repeats its reply every 50 ms until the done message clears its probe.
void qnet_session_drive_probe(QNetSession* s) {
    const QNetProbeState& p = s->xfer.probe;
    const uint64_t now = qnet_session_now(s);
    if (p.host_side) {
        if ((p.replied & p.expected) != p.expected && now - p.send_ms >= 8) send_probe(s, now);
    } else if (p.awaiting_done && now - p.send_ms >= 50) {
        send_reply(s, now);
    }
}

int qnet_session_state_probe(QNetSession* s, uint8_t kind, uint8_t slot, uint32_t size, uint32_t sim_tick) {
    if (!s || !s->host || s->state != QNET_STATE_RUNNING || qnet_session_xfer_active(s)) return -1;
    QNetProbeState& p = s->xfer.probe;
    // A probe still short of replies blocks a new one; a fully answered one may be replaced
    // without a finish.
    if (p.active && p.host_side && (p.replied & p.expected) != p.expected) return -1;
    if (kind > 6 || kind == 5 || size > kQNetMaxBlob) return -1;
    const uint32_t receivers = qnet_session_receiver_set(s, kind);
    if (receivers == 0) return -1;
    std::memset(&p, 0, sizeof p);
    p.active = 1;
    p.host_side = 1;
    p.expected = receivers;
    p.kind = kind;
    p.slot = slot;
    p.size = size;
    p.tick = sim_tick;
    send_probe(s, qnet_session_now(s));
    return 0;
}

// Reports without consuming: it returns 1 on each call until the probe is finished or replaced.
// With expected 0b0110 and replied 0b0010 it returns 0, as seat 2 is missing.
int qnet_session_state_probe_take_reply(QNetSession* s, int* all_match) {
    if (!s) return 0;
    const QNetProbeState& p = s->xfer.probe;
    if (!p.active || !p.host_side || (p.replied & p.expected) != p.expected) return 0;
    if (all_match) *all_match = (p.matched & p.expected) == p.expected ? 1 : 0;
    return 1;
}

// Gives one seat's verdict as soon as it is in, without waiting for the others.
int qnet_session_state_probe_take_reply_from(QNetSession* s, int seat, int* match) {
    if (!s || seat < 0 || seat >= 8) return 0;
    const QNetProbeState& p = s->xfer.probe;
    if (!p.active || !p.host_side || !((p.expected >> seat) & 1u) || !((p.replied >> seat) & 1u)) return 0;
    if (match) *match = (p.matched >> seat) & 1u ? 1 : 0;
    return 1;
}

int qnet_session_state_probe_replies(QNetSession* s, uint32_t* expected, uint32_t* replied, uint32_t* matched) {
    if (!s) return 0;
    const QNetProbeState& p = s->xfer.probe;
    if (!p.active || !p.host_side) return 0;
    if (expected) *expected = p.expected;
    if (replied) *replied = p.replied & p.expected;
    if (matched) *matched = p.matched & p.expected;
    return 1;
}

void qnet_session_state_probe_finish(QNetSession* s) {
    if (!s) return;
    QNetProbeState& p = s->xfer.probe;
    // Guests are told done only if every expected seat replied and matched. Any other outcome just
    // ends the probe on the host.
    const bool all = p.active && p.host_side && (p.replied & p.expected) == p.expected &&
                     (p.matched & p.expected) == p.expected;
    if (all && p.size != 0) {
        send_done(s, p.kind, p.slot, p.size, p.tick);
        // Copied first because the clear wipes these values, and the new record is written after
        // it because the clear puts the previous one back.
        const QNetProbeState done = p;
        qnet_session_probe_clear(s);
        p.done_valid = 1;
        p.done_kind = done.kind;
        p.done_slot = done.slot;
        p.done_size = done.size;
        p.done_tick = done.tick;
        return;
    }
    qnet_session_probe_clear(s);
}

// Only peeks: the question stays pending until qnet_session_state_probe_reply answers it.
int qnet_session_state_probe_pending(QNetSession* s, uint8_t* kind, uint8_t* slot, uint32_t* size,
                                     uint32_t* sim_tick) {
    if (!s) return 0;
    const QNetProbeState& p = s->xfer.probe;
    if (!p.active || p.host_side || !p.pending) return 0;
    if (kind) *kind = p.kind;
    if (slot) *slot = p.slot;
    if (size) *size = p.size;
    if (sim_tick) *sim_tick = p.tick;
    return 1;
}

int qnet_session_state_probe_reply(QNetSession* s, int match) {
    if (!s) return -1;
    QNetProbeState& p = s->xfer.probe;
    if (!p.active || p.host_side || !p.pending) return -1;
    // Must be set before send_reply, which reads it, and stays for later repeats.
    p.answer = match ? 1 : 0;
    p.pending = 0;
    send_reply(s, qnet_session_now(s));
    // For these two kinds a match ends the guest's probe at once, with no wait for done. If that
    // reply is lost, the host's repeat comes in as a new question.
    const bool ends_on_match = p.kind == 1 || p.kind == 4;
    // The host sends no done message for size 0, so the guest must not wait for one.
    if (p.size == 0) {
        if (ends_on_match) qnet_session_probe_clear(s);
        return 0;
    }
    if (match && ends_on_match) qnet_session_probe_clear(s);
    else if (match) p.awaiting_done = 1;
    return 0;
}
