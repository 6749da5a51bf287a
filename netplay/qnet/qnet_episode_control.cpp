// Small control messages the session carries for its users: rollback episode control, frame commits,
// link transfers and mod sets, held in bounded queues between pumps.
#include <cstdio>
#include <cstring>

#include "netplay/qnet/qnet_session_internal.h"

namespace {

// Gate for the senders below. A null session or any state but running makes them return -1 before
// anything is encoded; the link transfer sender has its own, wider test.
bool can_send(const QNetSession* s) { return s && s->state == QNET_STATE_RUNNING; }

// Tags an episode-control message with the resync epoch and sends it; too long a message is skipped.
int send_tagged(QNetSession* s, uint8_t* buf, int n) {
    // The encoders report failure as a negative length, which is handed to the caller as -1.
    if (n < 0) return -1;
    // The tag needs two more bytes behind the message. A skipped message still returns 0, so 0
    // tells the caller that the encoding worked, not that a datagram went out.
    if (size_t(n) + 2 > kQNetMaxDatagram) return 0;
    const int tagged = qnet_proto_tag_rb_epoch(buf, size_t(n), kQNetMaxDatagram, s->epoch);
    if (tagged > 0) qnet_session_send(s, buf, tagged);
    return 0;
}

// Counts a message that found no place in its queue. The count runs on across queue clears, so the
// figure printed covers the whole session.
void note_drop(QNetSession* s, const char* name) {
    const uint32_t n = ++s->rb.dropped;
    // Prints the 1st drop, then the 64th, 128th and so on, so that a host which has stopped
    // draining does not flood stderr from the pump.
    if (n == 1 || n % 64 == 0) {
        std::fprintf(stderr,
                     "dravik_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the "
                     "host is not draining rb_* messages between pumps\n",
                     name, 32, n);
        std::fflush(stderr);
    }
}

// Room for an epoch-tagged message: older epochs are evicted from a full queue.
template <typename Q>
bool make_room(Q& q, uint32_t epoch) {
    while (q.count == Q::kCapacity && int32_t(q.oldest().epoch - epoch) < 0) q.pop();
    // The epochs are compared by signed difference, so the order survives wrap-around: an oldest
    // entry of epoch 0xFFFFFFFF against a new epoch 2 gives -3 and is evicted. Eviction stops at
    // the first entry of the same or a later epoch, and if the queue is still full then, the new
    // message is the one that is lost.
    return q.count < Q::kCapacity;
}

// Wrap-safe "a comes after b": for a = 1 and b = 0xFFFFFFFF the difference is 2, so 1 is later.
// Equal values are not later.
bool serial_later(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

// Queues a sync message unless an identical one is still waiting. All eight fields take part in
// the comparison, so a message that differs in one value or flag is a new entry. Once an entry has
// been taken, a late repeat of it is queued again.
void on_rb_sync(QNetSession* s, const QNetDecoded* d) {
    auto& q = s->rb.sync;
    const QNetRbSyncEntry e{d->sender, d->rb_epoch, d->value[0], d->value[1], d->value[2], d->seat, d->kind, d->flag};
    for (int i = 0; i < q.count; ++i) {
        const QNetRbSyncEntry& o = q.at(i);
        if (o.sender == e.sender && o.epoch == e.epoch && o.value1 == e.value1 && o.value2 == e.value2 &&
            o.value3 == e.value3 && o.seat == e.seat && o.kind == e.kind && o.flags == e.flags)
            return;
    }
    // Older epochs are not evicted here, unlike in the seal, baseline and post queues: a full sync
    // queue refuses the new message and counts the drop.
    if (q.count == q.kCapacity) return note_drop(s, "RB_SYNC");
    q.push(e);
}

// Queues one block of sealed input rows. A block is recognised by its sender, epoch, tick range,
// seat and row count; the rows themselves are not compared, so the first copy stays when a repeat
// arrives.
void on_seal_rows(QNetSession* s, const QNetDecoded* d) {
    auto& q = s->rb.seal;
    for (int i = 0; i < q.count; ++i) {
        const QNetSealEntry& o = q.at(i);
        if (o.sender == d->sender && o.epoch == d->rb_epoch && o.base == d->base_tick && o.target == d->target_tick &&
            o.seat == d->seat && o.first == d->first_tick && o.count == d->row_count)
            return;
    }
    if (!make_room(q, d->rb_epoch)) return note_drop(s, "RB_SEAL_ROWS");
    QNetSealEntry e{};
    e.sender = d->sender;
    e.epoch = d->rb_epoch;
    e.base = d->base_tick;
    e.target = d->target_tick;
    e.first = d->first_tick;
    e.seat = d->seat;
    e.count = d->row_count;
    // A row carries 9 bytes. Rows past the count keep the zeros of the initialiser.
    for (int i = 0; i < d->row_count; ++i) std::memcpy(e.rows[i], d->rows[i], 9);
    q.push(e);
}

// Keeps one baseline per sender, epoch and load tick. A repeat overwrites the values where the
// entry stands, so it keeps its place in the queue and the taker sees the latest values.
void on_baseline(QNetSession* s, const QNetDecoded* d) {
    auto& q = s->rb.baseline;
    for (int i = 0; i < q.count; ++i) {
        QNetBaselineEntry& o = q.at(i);
        if (o.sender == d->sender && o.epoch == d->rb_epoch && o.load_tick == d->tick) {
            std::memcpy(o.value, d->value, sizeof o.value);
            return;
        }
    }
    if (!make_room(q, d->rb_epoch)) return note_drop(s, "RB_BASELINE");
    QNetBaselineEntry e{d->sender, d->rb_epoch, d->tick, {}};
    std::memcpy(e.value, d->value, sizeof e.value);
    q.push(e);
}

// Works like on_baseline, keyed by sender, epoch and tick: a repeated report refreshes the waiting
// entry and uses no second slot.
void on_post(QNetSession* s, const QNetDecoded* d) {
    auto& q = s->rb.post;
    for (int i = 0; i < q.count; ++i) {
        QNetPostEntry& o = q.at(i);
        if (o.sender == d->sender && o.epoch == d->rb_epoch && o.tick == d->tick) {
            o.value1 = d->value[0];
            o.value2 = d->value[1];
            o.flag = d->flag;
            return;
        }
    }
    if (!make_room(q, d->rb_epoch)) return note_drop(s, "RB_POST");
    q.push(QNetPostEntry{d->sender, d->rb_epoch, d->tick, d->value[0], d->value[1], d->flag});
}

// Keeps a single entry per sender holding the latest tick it announced, so datagrams out of order
// do no harm: 100 followed by 98 leaves 100. The queue can fill up only with different senders.
void on_resolved(QNetSession* s, const QNetDecoded* d) {
    auto& q = s->rb.resolved;
    for (int i = 0; i < q.count; ++i) {
        QNetResolvedEntry& o = q.at(i);
        if (o.sender == d->sender) {
            if (serial_later(d->tick, o.tick)) o.tick = d->tick;
            return;
        }
    }
    if (q.count == q.kCapacity) return note_drop(s, "RB_RESOLVED");
    q.push(QNetResolvedEntry{d->sender, d->tick});
}

// For streams in which the newest entry matters more than the oldest. A full queue gives up its
// oldest entry, and that loss is not added to the drop count.
template <typename Q, typename E>
void push_overwriting(Q& q, const E& e) {
    if (q.count == Q::kCapacity) q.pop();
    q.push(e);
}

// The rollback peer slot, when set, is the only seat whose episode messages count.
bool from_other_than_rb_peer(const QNetSession* s, const QNetDecoded* d) {
    // A negative slot switches the filter off, and messages from any other seat are then accepted.
    return s->rb.rb_peer_slot >= 0 && d->sender != s->rb.rb_peer_slot;
}

}  // namespace

// Sorts one decoded control message into its queue or mod set field. The take and poll functions
// below empty these later, so nothing here calls back into the host, and an unknown type is
// ignored.
void qnet_session_on_control(QNetSession* s, const QNetDecoded* d) {
    // A message that bears our own wire slot is ignored; otherwise our own reports would be queued
    // as if a peer had sent them.
    if (d->sender == s->wire_slot) return;
    switch (d->type) {
    case QNET_MSG_RB_SYNC:
        // Sync kinds 7 and 8 belong to the profile exchange. They branch off before the peer
        // filter, so they are accepted from other seats even while a rollback peer slot is set.
        if (d->kind == 7 || d->kind == 8) return qnet_session_on_profile_sync(s, d);
        if (from_other_than_rb_peer(s, d)) return;
        on_rb_sync(s, d);
        break;
    // Seal rows do not pass through the peer filter, and neither do the resolved ticks and frame
    // commits below. Their entries store the sender, which the taker can read with
    // qnet_session_rb_last_take_from.
    case QNET_MSG_RB_SEAL_ROWS: on_seal_rows(s, d); break;
    case QNET_MSG_RB_BASELINE:
        if (!from_other_than_rb_peer(s, d)) on_baseline(s, d);
        break;
    case QNET_MSG_RB_POST:
        if (!from_other_than_rb_peer(s, d)) on_post(s, d);
        break;
    case QNET_MSG_RB_RESOLVED: on_resolved(s, d); break;
    // Commits are neither compared with waiting ones nor refused: when the queue is full the
    // oldest makes way.
    case QNET_MSG_RB_FRAME_COMMIT: push_overwriting(s->rb.commit, QNetCommitEntry{d->sender, d->tick, d->checksum, d->flag}); break;
    case QNET_MSG_SIO_MULTI_XFER:
        push_overwriting(s->rb.sio, QNetSioEntry{d->sender, d->xfer_value, d->aux_a, d->aux_b, d->kind});
        break;
    case QNET_MSG_MODSET:
        // The extra byte is the terminator, which qnet_session_take_modset needs for its strlen. A
        // new mod set replaces one that has not been taken yet.
        std::memcpy(s->rb.modset, d->text, size_t(d->text_length) + 1);
        s->rb.modset_received = 1;
        break;
    case QNET_MSG_MODSET_ACK:
        // The sender indexes arrays of per-seat data and a bit of the mask, so seats from 8 up are
        // ignored.
        if (d->sender < 8) {
            std::memcpy(s->rb.modset_ack[d->sender], d->text, size_t(d->text_length) + 1);
            s->rb.modset_status[d->sender] = d->flag;
            // The bit says that this seat has an answer waiting. A second answer before the take
            // replaces the first, text and status alike.
            s->rb.modset_ack_mask |= 1u << d->sender;
        }
        break;
    default: break;
    }
}

// Empties the episode queues and forgets the last sender. Link transfers, mod set data, the drop
// count and the rollback peer slot are left as they are.
void qnet_session_clear_rb_queues(QNetSession* s) {
    s->rb.sync.clear();
    s->rb.seal.clear();
    s->rb.baseline.clear();
    s->rb.post.clear();
    s->rb.resolved.clear();
    s->rb.commit.clear();
    s->rb.last_take = -1;
}

// Sends one sync message tagged with the session's resync epoch, which is separate from the
// episode epoch passed in. Returns -1 if the session is not running or the encoder fails, else 0;
// the other tagged senders follow the same pattern.
int qnet_session_send_rb_sync(QNetSession* s, uint32_t epoch, uint32_t value1, uint32_t value2, uint32_t value3,
                              uint8_t seat, uint8_t kind, uint8_t flags) {
    if (!can_send(s)) return -1;
    uint8_t buf[kQNetMaxDatagram];
    return send_tagged(s, buf,
                       qnet_proto_encode_rb_sync(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                                 seat, kind, flags, epoch, value1, value2, value3));
}

// Packs the caller's 16-byte frame records into compact rows. The ticks inside the records are not
// sent: the receiver counts them up from first_tick, so the frames must be consecutive.
int qnet_session_send_rb_seal_rows(QNetSession* s, uint32_t epoch, uint32_t base_tick, uint32_t target_tick,
                                   uint8_t seat, uint32_t first_tick, const uint8_t* frames, int count) {
    if (!can_send(s) || !frames || count < 0) return -1;
    // More rows than a message may hold are cut off without an error, so a caller with a longer
    // run has to send the rest in further calls.
    if (count > kQNetMaxSealRows) count = kQNetMaxSealRows;
    // Rows lie 10 bytes apart for the encoder but only 9 are filled, so the zero initialiser
    // decides the tenth.
    uint8_t rows[kQNetMaxSealRows][10] = {};
    // Skips the 4 tick bytes of a record, copies the next 9 and ignores the last 3. Record 2 is
    // read from bytes 36 to 44.
    for (int i = 0; i < count; ++i) std::memcpy(rows[i], frames + 16 * i + 4, 9);
    uint8_t buf[kQNetMaxDatagram];
    return send_tagged(s, buf,
                       qnet_proto_encode_rb_seal_rows(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                      s->wire_slot, seat, epoch, base_tick, target_tick, first_tick,
                                                      &rows[0][0], count));
}

// May be repeated for the same epoch and load tick: on_baseline at the other end refreshes a
// waiting entry and does not add another.
int qnet_session_send_rb_baseline(QNetSession* s, uint32_t epoch, uint32_t load_tick, uint32_t value1,
                                  uint32_t value2, uint32_t value3, uint32_t value4) {
    if (!can_send(s)) return -1;
    uint8_t buf[kQNetMaxDatagram];
    return send_tagged(s, buf,
                       qnet_proto_encode_rb_baseline(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                     s->wire_slot, epoch, load_tick, value1, value2, value3, value4));
}

// Like the baseline, a repeat for the same epoch and tick updates the entry waiting in the
// receiver's queue.
int qnet_session_send_rb_post(QNetSession* s, uint32_t epoch, uint32_t tick, uint32_t value1, uint32_t value2,
                              uint8_t flag) {
    if (!can_send(s)) return -1;
    uint8_t buf[kQNetMaxDatagram];
    return send_tagged(s, buf,
                       qnet_proto_encode_rb_post(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                                 flag, epoch, tick, value1, value2));
}

// Names no episode epoch, since a commit belongs to a tick and not to an episode; the resync epoch
// is still attached by send_tagged.
int qnet_session_send_rb_frame_commit(QNetSession* s, uint32_t tick, uint32_t digest, uint8_t flags) {
    if (!can_send(s)) return -1;
    uint8_t buf[kQNetMaxDatagram];
    return send_tagged(s, buf,
                       qnet_proto_encode_rb_frame_commit(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                         s->wire_slot, tick, digest, flags));
}

// The receiver keeps the latest tick per sender, so a higher tick makes earlier announcements that
// were lost unimportant.
int qnet_session_send_rb_resolved(QNetSession* s, uint32_t tick) {
    if (!can_send(s)) return -1;
    uint8_t buf[kQNetMaxDatagram];
    return send_tagged(s, buf,
                       qnet_proto_encode_rb_resolved(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                     s->wire_slot, tick));
}

int qnet_session_send_sio_multi_xfer(QNetSession* s, uint8_t kind, uint32_t value, uint16_t aux_a, uint16_t aux_b) {
    // Link transfers may start before the session runs: a link must exist and the peer must have
    // been heard. can_send would refuse that earlier state.
    if (!s || s->transport.kind == QNET_LINK_NONE) return -1;
    if (s->state != QNET_STATE_PEER_HEARD && s->state != QNET_STATE_RUNNING) return -1;
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_sio_multi_xfer(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                   s->wire_slot, kind, value, aux_a, aux_b);
    if (n < 0) return -1;
    qnet_session_send(s, buf, n);
    // The same datagram goes out twice, so losing one copy does not lose the transfer.
    // push_overwriting makes no duplicate test on the receiving side.
    qnet_session_send(s, buf, n);
    return 0;
}

// Sent without the resync epoch tag, as is its answer. A return of 0 means the text was encoded
// and handed to the session's sender, not that the peers have it.
int qnet_session_send_modset(QNetSession* s, const char* text) {
    if (!can_send(s) || !text) return -1;
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_modset(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, text);
    if (n < 0) return -1;
    qnet_session_send(s, buf, n);
    return 0;
}

int qnet_session_send_modset_ack(QNetSession* s, uint8_t status, const char* text) {
    if (!can_send(s)) return -1;
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_modset_ack(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                               status, text);
    if (n < 0) return -1;
    qnet_session_send(s, buf, n);
    return 0;
}

// Hands out the oldest sync entry and returns 1, or returns 0 and leaves the outputs untouched
// when none waits. Any output pointer may be null, and the entry is consumed even so. The other
// queue takers keep to the same contract.
int qnet_session_take_rb_sync(QNetSession* s, uint32_t* epoch, uint32_t* value1, uint32_t* value2, uint32_t* value3,
                              uint8_t* seat, uint8_t* kind, uint8_t* flags) {
    if (!s || s->rb.sync.count == 0) return 0;
    const QNetRbSyncEntry e = s->rb.sync.oldest();
    s->rb.sync.pop();
    // Recorded at each take so that qnet_session_rb_last_take_from can name the sender; it must be
    // read before the next take overwrites it.
    s->rb.last_take = e.sender;
    if (epoch) *epoch = e.epoch;
    if (value1) *value1 = e.value1;
    if (value2) *value2 = e.value2;
    if (value3) *value3 = e.value3;
    if (seat) *seat = e.seat;
    if (kind) *kind = e.kind;
    if (flags) *flags = e.flags;
    return 1;
}

// Rebuilds 16-byte frame records from the oldest block. frames_out needs room for 16 bytes per
// row, and the count is learned only from this call, so size it for the largest block.
int qnet_session_take_rb_seal_rows(QNetSession* s, uint32_t* epoch, uint32_t* base_tick, uint32_t* target_tick,
                                   uint8_t* seat, uint32_t* first_tick, uint8_t* frames_out, uint16_t* count) {
    if (!s || s->rb.seal.count == 0) return 0;
    // Held by reference and not copied as in the other takers, which is why the pop has to wait
    // until the rows have been written out.
    const QNetSealEntry& e = s->rb.seal.oldest();
    s->rb.last_take = e.sender;
    if (epoch) *epoch = e.epoch;
    if (base_tick) *base_tick = e.base;
    if (target_tick) *target_tick = e.target;
    if (seat) *seat = e.seat;
    if (first_tick) *first_tick = e.first;
    if (count) *count = e.count;
    if (frames_out) {
        for (int i = 0; i < e.count; ++i) {
            uint8_t* f = frames_out + 16 * i;
            const uint32_t tick = e.first + uint32_t(i);
            // Writes the tick in little-endian order: with first tick 300, record 1 gets tick 301,
            // the bytes 2D 01 00 00. The 9 row bytes follow, and the last 3 bytes of the record
            // are not written.
            for (int b = 0; b < 4; ++b) f[b] = uint8_t(tick >> (8 * b));
            std::memcpy(f + 4, e.rows[i], 9);
        }
    }
    s->rb.seal.pop();
    return 1;
}

int qnet_session_take_rb_baseline(QNetSession* s, uint32_t* epoch, uint32_t* load_tick, uint32_t* value1,
                                  uint32_t* value2, uint32_t* value3, uint32_t* value4) {
    if (!s || s->rb.baseline.count == 0) return 0;
    const QNetBaselineEntry e = s->rb.baseline.oldest();
    s->rb.baseline.pop();
    s->rb.last_take = e.sender;
    if (epoch) *epoch = e.epoch;
    if (load_tick) *load_tick = e.load_tick;
    if (value1) *value1 = e.value[0];
    if (value2) *value2 = e.value[1];
    if (value3) *value3 = e.value[2];
    if (value4) *value4 = e.value[3];
    return 1;
}

int qnet_session_take_rb_post(QNetSession* s, uint32_t* epoch, uint32_t* tick, uint32_t* value1, uint32_t* value2,
                              uint8_t* flag) {
    if (!s || s->rb.post.count == 0) return 0;
    const QNetPostEntry e = s->rb.post.oldest();
    s->rb.post.pop();
    s->rb.last_take = e.sender;
    if (epoch) *epoch = e.epoch;
    if (tick) *tick = e.tick;
    if (value1) *value1 = e.value1;
    if (value2) *value2 = e.value2;
    if (flag) *flag = e.flag;
    return 1;
}

int qnet_session_take_rb_frame_commit(QNetSession* s, uint32_t* tick, uint32_t* digest, uint8_t* flags) {
    if (!s || s->rb.commit.count == 0) return 0;
    const QNetCommitEntry e = s->rb.commit.oldest();
    s->rb.commit.pop();
    s->rb.last_take = e.sender;
    if (tick) *tick = e.tick;
    if (digest) *digest = e.digest;
    if (flags) *flags = e.flags;
    return 1;
}

int qnet_session_take_rb_resolved(QNetSession* s, uint32_t* tick) {
    if (!s || s->rb.resolved.count == 0) return 0;
    const QNetResolvedEntry e = s->rb.resolved.oldest();
    s->rb.resolved.pop();
    s->rb.last_take = e.sender;
    if (tick) *tick = e.tick;
    return 1;
}

// Unlike the takers of episode messages, this does not record the sender, so
// qnet_session_rb_last_take_from still refers to an earlier take.
int qnet_session_poll_sio_multi_xfer(QNetSession* s, uint8_t* kind, uint32_t* value, uint16_t* aux_a,
                                     uint16_t* aux_b) {
    if (!s || s->rb.sio.count == 0) return 0;
    const QNetSioEntry e = s->rb.sio.oldest();
    s->rb.sio.pop();
    if (kind) *kind = e.kind;
    if (value) *value = e.value;
    if (aux_a) *aux_a = e.aux_a;
    if (aux_b) *aux_b = e.aux_b;
    return 1;
}

int qnet_session_take_modset(QNetSession* s, char* buffer, size_t capacity) {
    if (!s || !s->rb.modset_received) return 0;
    // The flag is cleared before the buffer is checked, so a null or too small buffer uses up the
    // mod set: the call returns 0, and so do later ones until another arrives.
    s->rb.modset_received = 0;
    const size_t n = std::strlen(s->rb.modset);
    // The terminator must fit as well: a text of 10 characters needs a capacity of 11. Nothing is
    // cut short here.
    if (!buffer || n >= capacity) return 0;
    std::memcpy(buffer, s->rb.modset, n + 1);
    return 1;
}

// Hands out one waiting answer per call, lowest seat first and not in order of arrival. With
// answers from seats 2 and 4 the mask is 0x14; the first call returns seat 2 and the second seat
// 4.
int qnet_session_take_modset_ack(QNetSession* s, uint8_t* status, char* buffer, size_t capacity) {
    if (!s || !s->rb.modset_ack_mask) return 0;
    // The mask was found nonzero above, so the search ends at a set bit.
    int seat = 0;
    while (!((s->rb.modset_ack_mask >> seat) & 1u)) ++seat;
    s->rb.modset_ack_mask &= ~(1u << seat);
    s->rb.last_take = seat;
    if (status) *status = s->rb.modset_status[seat];
    // A text that is too long is cut to fit and terminated, whereas qnet_session_take_modset
    // refuses it. The status is delivered even without a buffer.
    if (buffer && capacity) {
        size_t n = std::strlen(s->rb.modset_ack[seat]);
        if (n > capacity - 1) n = capacity - 1;
        std::memcpy(buffer, s->rb.modset_ack[seat], n);
        buffer[n] = 0;
    }
    return 1;
}

// Gives -1 for a null session and after the queues were cleared with no take since.
int qnet_session_rb_last_take_from(QNetSession* s) { return s ? s->rb.last_take : -1; }
// Counts refused messages only; entries pushed out by newer ones or evicted for a newer epoch are
// not included.
uint32_t qnet_session_rb_ctrl_dropped(QNetSession* s) { return s ? s->rb.dropped : 0; }

// Takes effect for messages that arrive from now on; entries already queued from other seats stay.
void qnet_session_set_rb_peer_slot(QNetSession* s, int slot) {
    if (s) s->rb.rb_peer_slot = slot;
}
