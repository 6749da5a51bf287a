// Reliable transfer of one blob over the datagram link: a windowed stream of 1120-byte chunks with
// cumulative acknowledgements, out-of-order reassembly at the receiver and go-back retransmission.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/qnet/qnet_session_internal.h"

namespace {

// LAN transfers keep these numbers from start to end, because the window functions that shrink and
// grow them are applied to ICE transfers only.
constexpr QNetXferWindow kLanWindow{262144, 128, 40};

bool on_ice(const QNetSession* s) {
    return s->transport.kind == QNET_LINK_ICE || s->transport.kind == QNET_LINK_ICE_HUB;
}

void send_begin(QNetSession* s, uint64_t now) {
    const QNetXferSend& x = s->xfer.send;
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_state_begin(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                                x.kind, x.tag, x.id, x.size, x.checksum);
    if (n > 0) qnet_session_send(s, buf, n);
    // The time is set even when encoding produced nothing, so the next attempt also waits the full
    // repeat interval in qnet_session_drive_sender.
    s->xfer.send.begin_ms = now;
}

void send_ack(QNetSession* s, uint32_t id, uint32_t received) {
    uint8_t buf[kQNetMaxDatagram];
    const int n =
        qnet_proto_encode_state_ack(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot, id, received);
    if (n > 0) qnet_session_send(s, buf, n);
}

// Zeroing the whole record clears active, complete, the acknowledged counts and next_offset
// together, so the next transfer starts from nothing. The blob belongs to the record, and pointers
// given out by take_ready_from die here.
void free_send(QNetSession* s) {
    std::free(s->xfer.send.data);
    std::memset(&s->xfer.send, 0, sizeof s->xfer.send);
}

void free_recv(QNetSession* s, int seat) {
    std::free(s->xfer.recv[seat].data);
    std::memset(&s->xfer.recv[seat], 0, sizeof s->xfer.recv[seat]);
}

// The count that every receiver has reached, which drives the window and completion. With an empty
// receiver mask it returns the full size, so a transfer that has lost its last receiver counts as
// complete.
uint32_t least_ack(const QNetXferSend& x) {
    uint32_t least = x.size;
    for (int r = 0; r < 8; ++r)
        if ((x.receivers >> r) & 1u) least = std::min(least, x.acked[r]);
    return least;
}

void log_progress(QNetSession* s, uint32_t least, uint64_t now) {
    QNetXferSend& x = s->xfer.send;
    // A line is printed whenever the slowest receiver's count has changed, and otherwise at most
    // every 500 ms, so a stalled transfer still shows up without flooding the log.
    if (x.logged && least == x.logged_ack && now - x.log_ms < 500) return;
    const uint64_t elapsed = x.start_ms && now > x.start_ms ? now - x.start_ms : 0;
    // Widened to 64 bits before multiplying, since a 32-bit product would overflow above about 4
    // MB. For example 1048576 bytes in 2000 ms gives 524288 bytes per second, printed as 512
    // KiB/s.
    const unsigned rate = elapsed ? unsigned(uint64_t(least) * 1000u / elapsed / 1024u) : 0u;
    char extra[64] = "";
    int receivers = 0, done = 0;
    for (int r = 0; r < 8; ++r) {
        if (!((x.receivers >> r) & 1u)) continue;
        ++receivers;
        if (x.acked[r] >= x.size) ++done;
    }
    if (receivers > 1) std::snprintf(extra, sizeof extra, " rcv_done=%d/%d mask=0x%02x", done, receivers, x.receivers);
    std::fprintf(stderr, "qnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n", x.id,
                 unsigned(x.kind), least, x.size, rate, x.window.window_bytes, x.window.chunks_per_step,
                 x.window.timeout_ms, on_ice(s) ? " (ice)" : "", extra);
    std::fflush(stderr);
    x.logged = 1;
    x.logged_ack = least;
    x.log_ms = now;
}

// Runs its body once per transfer, although on_ack, the drive step and drop_peer can each reach
// it. The blob stays allocated and active stays set, so that take_ready_from can still hand the
// sender its own copy until a finish call.
void complete_send(QNetSession* s) {
    QNetXferSend& x = s->xfer.send;
    if (x.complete) return;
    x.complete = 1;
    log_progress(s, least_ack(x), qnet_session_now(s));
    if (on_ice(s)) {
        // A finished ICE transfer can only raise the learned values, while a timeout can only
        // lower them. The next ICE transfer starts from the result.
        s->xfer.learned.window_bytes = std::max(s->xfer.learned.window_bytes, x.window.window_bytes);
        s->xfer.learned.chunks_per_step = std::max(s->xfer.learned.chunks_per_step, x.window.chunks_per_step);
    }
}

// Opens a receive slot for the sender's seat, one per seat. The record in last outlives the slot,
// which is how a repeated or late BEGIN is told from a new one.
void on_begin(QNetSession* s, const QNetDecoded* d) {
    const int from = d->sender;
    if (from >= 8 || d->size < 1 || d->size > kQNetMaxBlob || d->xfer_id == 0) return;
    // Kind 5 travels from a guest to the host, and the other kinds from the host to guests that
    // are not observers. Anything going the wrong way is dropped.
    if (d->kind == 5 ? !s->host : (s->host || s->observer)) return;
    QNetXferRecord& last = s->xfer.last[from];
    if (last.valid) {
        const int cmp = qnet_xfer_id_compare(d->xfer_id, last.id);
        if (cmp == 0) {
            // A repeated BEGIN means the sender has not seen progress yet. It is answered with the
            // current count and must not reset the slot, or the chunks already stored would be
            // lost. The same id with different contents gets no answer.
            if (d->size == last.size && d->blob_hash == last.checksum && d->kind == last.kind && d->tag == last.tag) {
                const QNetXferRecv& r = s->xfer.recv[from];
                if (last.done) send_ack(s, last.id, last.size);
                else if (r.active && r.id == last.id) send_ack(s, last.id, r.contiguous);
            }
            return;
        }
        if (cmp < 0) return;
    }
    QNetProbeState& p = s->xfer.probe;
    // The new transfer replaces a probe or an outgoing transfer that involves this seat alone. One
    // shared with other seats goes on.
    if (p.active && (!p.host_side || p.expected == (1u << from))) qnet_session_probe_clear(s);
    if (s->xfer.send.active && s->xfer.send.receivers == (1u << from)) free_send(s);
    // The blob that current points at is about to be freed, so it must no longer be named as the
    // one taken.
    if (s->xfer.current == from) s->xfer.current = -1;
    free_recv(s, from);
    auto* data = static_cast<uint8_t*>(std::calloc(d->size, 1));
    if (!data) return;
    QNetXferRecv& r = s->xfer.recv[from];
    r.active = 1;
    r.kind = d->kind;
    r.tag = d->tag;
    r.id = d->xfer_id;
    r.size = d->size;
    r.checksum = d->blob_hash;
    r.data = data;
    r.start_ms = r.ack_ms = qnet_session_now(s);
    // Recorded only once the buffer exists. If the allocation failed, the id is still unknown and
    // the sender's next BEGIN is tried afresh.
    last = QNetXferRecord{1, d->xfer_id, d->size, d->blob_hash, d->kind, d->tag, 0, 0};
    send_ack(s, r.id, 0);
}

void on_chunk(QNetSession* s, const QNetDecoded* d) {
    const int from = d->sender;
    if (from >= 8) return;
    QNetXferRecv& r = s->xfer.recv[from];
    const uint64_t now = qnet_session_now(s);
    if (!r.active || r.id != d->xfer_id) {
        QNetXferRecord& last = s->xfer.last[from];
        // The slot is gone after a finish, but the sender may have missed the last acknowledgement
        // and still be resending. It is told the full size again, at most once every 20 ms, so a
        // burst of late chunks does not cause a burst of answers.
        if (last.valid && last.done && last.id == d->xfer_id && (!last.dup_ack_ms || now - last.dup_ack_ms >= 20)) {
            send_ack(s, last.id, last.size);
            last.dup_ack_ms = now;
        }
        return;
    }
    // The sum is taken in 64 bits so that a large offset cannot wrap past the size check. This
    // check is what keeps the copy below inside the buffer.
    if (d->offset > r.size || d->chunk_length == 0 || uint64_t(d->offset) + d->chunk_length > r.size) return;
    std::memcpy(r.data + d->offset, d->chunk, d->chunk_length);
    // The bitmap has one bit per chunk position: offset 2240 is chunk 2, which is bit 2 of byte 0.
    // Setting a bit twice is harmless, so duplicates need no check.
    const uint32_t index = d->offset / uint32_t(kQNetMaxChunk);
    r.bitmap[index / 8] = uint8_t(r.bitmap[index / 8] | (1u << (index % 8)));
    // Resumes at the last contiguous chunk instead of chunk 0. With chunks 0, 1 and 3 stored the
    // count is 2240; when chunk 2 arrives, the scan runs over 3 as well and the count jumps to
    // 4480.
    uint32_t chunks = r.contiguous / uint32_t(kQNetMaxChunk);
    while (chunks < uint32_t(kQNetChunkBitmap) * 8 && ((r.bitmap[chunks / 8] >> (chunks % 8)) & 1u)) ++chunks;
    // The last chunk is usually short, so the product is cut to the blob's size: 3000 bytes take
    // three chunks, and 3360 becomes 3000.
    r.contiguous = uint32_t(std::min<uint64_t>(r.size, uint64_t(chunks) * uint32_t(kQNetMaxChunk)));
    // ICE acknowledges every stored chunk, because its window grows on acknowledgements. LAN
    // leaves at least 4 ms between them, except once everything has arrived: then each duplicate
    // is answered, which makes up for a lost final acknowledgement.
    bool ack = on_ice(s) || now - r.ack_ms > 3 || r.contiguous == r.size;
    if (r.contiguous == r.size && !r.complete) {
        if (qnet_proto_checksum(r.data, r.size) == r.checksum) {
            r.complete = 1;
        } else {
            // The whole blob is unusable: start collecting it again from nothing.
            r.contiguous = 0;
            std::memset(r.bitmap, 0, sizeof r.bitmap);
        }
        ack = true;
    }
    if (ack) {
        send_ack(s, r.id, r.contiguous);
        r.ack_ms = now;
    }
}

void on_ack(QNetSession* s, const QNetDecoded* d) {
    QNetXferSend& x = s->xfer.send;
    const int from = d->sender;
    // An acknowledgement for an earlier transfer, or from a seat outside the receiver mask, must
    // not move the counts.
    if (!x.active || from >= 8 || d->xfer_id != x.id || !((x.receivers >> from) & 1u)) return;
    const uint32_t before = least_ack(x);
    const uint32_t got = std::min(d->size, x.size);
    // Counts only rise, so acknowledgements that arrive out of order do no harm. The zero sent in
    // answer to BEGIN changes nothing here, and BEGIN is repeated until some data is confirmed.
    if (got > x.acked[from]) {
        x.acked[from] = got;
        x.ack_ms[from] = qnet_session_now(s);
    }
    const uint32_t after = least_ack(x);
    // The window grows only when the slowest receiver advances, not when a faster one does.
    if (after > before && on_ice(s)) qnet_xfer_window_on_progress(&x.window);
    if (after >= x.size) complete_send(s);
}

}  // namespace

// Returns 1 when a is newer, -1 when older and 0 when equal, on counters that wrap: the masked
// difference counts as newer while it is below half the range.
int qnet_xfer_id_compare(uint32_t a, uint32_t b) {
    // Ids with bit 30 carry a seat in bits 24 to 29, so only the low 24 bits are compared. After
    // 0x41FFFFFF comes 0x41000000: the difference is 1, hence newer.
    if ((a & 0x40000000u) && (b & 0x40000000u)) {
        const uint32_t d = (a - b) & 0xFFFFFFu;
        return d == 0 ? 0 : d >= 0x800000u ? -1 : 1;
    }
    const uint32_t d = (a - b) & 0x3FFFFFFFu;
    return d == 0 ? 0 : d >= 0x20000000u ? -1 : 1;
}

// Halves the window and the burst and waits longer, down to floors that keep the transfer moving.
// From 262144 bytes, 64 chunks and 80 ms, one timeout gives 131072, 32 and 100 ms.
void qnet_xfer_window_on_timeout(QNetXferWindow* w, QNetXferWindow* learned) {
    w->window_bytes = std::max<uint32_t>(w->window_bytes / 2, 8192);
    w->chunks_per_step = std::max<uint32_t>(w->chunks_per_step / 2, 4);
    w->timeout_ms = std::min<uint32_t>(w->timeout_ms + 20, 180);
    if (learned) {
        learned->window_bytes = std::min(learned->window_bytes, w->window_bytes);
        learned->chunks_per_step = std::min(learned->chunks_per_step, w->chunks_per_step);
    }
}

// Recovers in small steps after the halving of a timeout, up to 262144 bytes and 64 chunks per
// step, with the wait never below 40 ms. The test before the subtraction keeps the unsigned value
// from wrapping.
void qnet_xfer_window_on_progress(QNetXferWindow* w) {
    if (w->window_bytes < 262144) w->window_bytes = std::min<uint32_t>(w->window_bytes + 8192, 262144);
    if (w->chunks_per_step < 64) w->chunks_per_step = std::min<uint32_t>(w->chunks_per_step + 2, 64);
    w->timeout_ms = std::max<uint32_t>(w->timeout_ms > 5 ? w->timeout_ms - 5 : 0, 40);
}

// Seats as a bit mask. Kind 5 goes to seat 0 alone; with a peer slot set, only that seat can
// receive; otherwise every occupied seat but the local one does. Zero means nobody can, and
// state_begin then refuses.
uint32_t qnet_session_receiver_set(const QNetSession* s, uint8_t kind) {
    if (kind == 5) return 1u;
    const int peer = s->rb.rb_peer_slot;
    if (peer >= 0) {
        return peer < 8 && peer < s->config.seats && peer != s->config.local_slot && qnet_session_seat_occupied(s, peer)
                   ? 1u << peer
                   : 0u;
    }
    uint32_t mask = 0;
    for (int seat = 0; seat < s->config.seats && seat < 8; ++seat)
        if (seat != s->config.local_slot && qnet_session_seat_occupied(s, seat)) mask |= 1u << seat;
    return mask;
}

// A completed transfer still counts as active until a finish call frees it, so state_begin refuses
// a new one until the last has been finished.
bool qnet_session_xfer_active(const QNetSession* s) {
    if (!s) return false;
    if (s->xfer.send.active) return true;
    for (const QNetXferRecv& r : s->xfer.recv)
        if (r.active) return true;
    return false;
}

bool qnet_session_xfer_all_complete(const QNetSession* s) {
    if (s->xfer.send.active && !s->xfer.send.complete) return false;
    for (const QNetXferRecv& r : s->xfer.recv)
        if (r.active && !r.complete) return false;
    return true;
}

void qnet_session_xfer_release(QNetSession* s) {
    free_send(s);
    for (int seat = 0; seat < 8; ++seat) free_recv(s, seat);
}

void qnet_session_on_state_message(QNetSession* s, const QNetDecoded* d) {
    // A datagram carrying this side's own slot is an echo and must not be taken for a peer's.
    if (d->sender == s->wire_slot) return;
    if (s->rb.rb_peer_slot >= 0 && d->sender != s->rb.rb_peer_slot) return;
    switch (d->type) {
    case QNET_MSG_STATE_BEGIN: on_begin(s, d); break;
    case QNET_MSG_STATE_CHUNK: on_chunk(s, d); break;
    case QNET_MSG_STATE_ACK: on_ack(s, d); break;
    default: qnet_session_on_probe_message(s, d); break;
    }
}

// One step of the sender, to be called repeatedly: it repeats BEGIN, rewinds for silent receivers,
// then sends one burst within the window. All receivers share a single next_offset, so a rewind
// for one resends to all.
void qnet_session_drive_sender(QNetSession* s) {
    QNetXferSend& x = s->xfer.send;
    if (!x.active || x.complete) return;
    const uint64_t now = qnet_session_now(s);
    const bool ice = on_ice(s);
    bool someone_silent = false;
    for (int r = 0; r < 8; ++r)
        if (((x.receivers >> r) & 1u) && x.acked[r] == 0) someone_silent = true;
    // A receiver ignores chunks until it has seen BEGIN, so a lost BEGIN has to be repeated until
    // each receiver has confirmed some data.
    if (someone_silent && now - x.begin_ms >= (ice ? 80u : 40u)) send_begin(s, now);
    const uint32_t least = least_ack(x);
    if (least >= x.size) {
        complete_send(s);
        return;
    }
    bool timed_out = false;
    for (int r = 0; r < 8; ++r) {
        if (!((x.receivers >> r) & 1u) || x.acked[r] >= x.size) continue;
        // Before a receiver's first confirmed bytes its silence is measured from the start of the
        // transfer.
        const uint64_t since = x.ack_ms[r] ? x.ack_ms[r] : x.start_ms;
        if (now - since < x.window.timeout_ms) continue;
        // Going back to the confirmed count resends everything after it. When several receivers
        // are silent, the comparison leaves next_offset at the lowest of their counts.
        if (x.acked[r] < x.next_offset) {
            x.next_offset = x.acked[r];
            timed_out = true;
        }
        if (x.acked[r] == least) timed_out = true;
        // Restarts this receiver's wait; otherwise every following step would rewind again before
        // the resent chunks could be answered.
        x.ack_ms[r] = now;
    }
    if (timed_out && ice) qnet_xfer_window_on_timeout(&x.window, &s->xfer.learned);
    // After a rewind, one resent chunk may fill a gap and make the count jump ahead. Bytes that
    // every receiver has confirmed are skipped.
    x.next_offset = std::max(x.next_offset, least);
    const uint32_t limit = uint32_t(std::min<uint64_t>(x.size, uint64_t(least) + x.window.window_bytes));
    uint8_t buf[kQNetMaxDatagram];
    // The window limits where a chunk may start, so the last one can run past the limit. On a LAN
    // with nothing confirmed, the first step sends 128 chunks and the second 107, the last
    // starting at 262080.
    for (uint32_t sent = 0; x.next_offset < limit && sent < x.window.chunks_per_step; ++sent) {
        const uint16_t length = uint16_t(std::min<uint32_t>(x.size - x.next_offset, uint32_t(kQNetMaxChunk)));
        const int n = qnet_proto_encode_state_chunk(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                    s->wire_slot, x.id, x.next_offset, x.data + x.next_offset, length);
        if (n > 0) qnet_session_send(s, buf, n);
        // Advances even when the send failed; the timeout above brings the lost chunk back.
        x.next_offset += length;
    }
    log_progress(s, least, now);
}

// Takes a private copy, so the caller may reuse its data at once. Each refusal returns -1 before
// the session's transfer state is touched.
int qnet_session_state_begin(QNetSession* s, uint8_t kind, uint8_t tag, const void* data, uint32_t size) {
    if (!s || !data || size == 0 || size > kQNetMaxBlob || s->state != QNET_STATE_RUNNING || s->observer) return -1;
    if (qnet_session_xfer_active(s)) return -1;
    // The mirror of the receiver's rule: only a guest may send kind 5, and only the host the other
    // kinds up to 6.
    if (kind == 5 ? s->host : (!s->host || kind > 6)) return -1;
    const uint32_t receivers = qnet_session_receiver_set(s, kind);
    if (receivers == 0) return -1;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return -1;
    std::memcpy(copy, data, size);
    qnet_session_probe_clear(s);
    free_send(s);
    QNetXferSend& x = s->xfer.send;
    x.active = 1;
    x.kind = kind;
    x.tag = tag;
    x.receivers = receivers;
    const uint32_t counter = s->xfer.id_counter++;
    // Guests count separately, so the seat goes into the id: slot 3 with counter 7 gives
    // 0x42000007. Bit 30 tells qnet_xfer_id_compare to look at the counter alone.
    x.id = kind == 5 ? (counter & 0xFFFFFFu) | ((uint32_t(s->config.local_slot - 1) << 24) & 0x3F000000u) | 0x40000000u
                     : counter;
    x.size = size;
    x.checksum = qnet_proto_checksum(copy, size);
    x.data = copy;
    x.start_ms = qnet_session_now(s);
    if (on_ice(s)) {
        // Whatever earlier timeouts taught, a new transfer starts with at least 32768 bytes and 16
        // chunks per step.
        x.window.window_bytes = std::clamp<uint32_t>(s->xfer.learned.window_bytes, 32768, 262144);
        x.window.chunks_per_step = std::clamp<uint32_t>(s->xfer.learned.chunks_per_step, 16, 64);
        x.window.timeout_ms = 80;
    } else {
        x.window = kLanWindow;
    }
    send_begin(s, x.start_ms);
    // The first chunks follow BEGIN at once, without waiting for its acknowledgement.
    qnet_session_drive_sender(s);
    return 0;
}

namespace {

// A transfer or a sized probe still running; a save's (kind 0) counts only when saves do not pass.
int transfer_running(const QNetSession* s, bool saves_pass) {
    if (!s) return 0;
    const auto counts = [saves_pass](uint8_t kind) { return !saves_pass || kind != 0; };
    if (s->xfer.send.active && !s->xfer.send.complete && counts(s->xfer.send.kind)) return 1;
    for (const QNetXferRecv& r : s->xfer.recv)
        if (r.active && !r.complete && counts(r.kind)) return 1;
    const QNetProbeState& p = s->xfer.probe;
    return p.active && p.size != 0 && counts(p.kind) ? 1 : 0;
}

}  // namespace

int qnet_session_state_busy(QNetSession* s) { return transfer_running(s, false); }

int qnet_session_state_holds_inputs(QNetSession* s) { return transfer_running(s, s && s->inputs_through_saves); }

// Hands out one completed transfer, the session's own send first and then the lowest seat. The
// data pointer is borrowed, and the same transfer is offered again until it is finished.
int qnet_session_state_take_ready_from(QNetSession* s, int* seat, uint8_t* kind, uint8_t* tag, const uint8_t** data,
                                       uint32_t* size) {
    if (!s) return 0;
    int index = -1;
    if (s->xfer.send.active && s->xfer.send.complete) {
        // Index 8 stands for the session's own send, since 0 to 7 are receive slots.
        index = 8;
    } else {
        for (int r = 0; r < 8 && index < 0; ++r)
            if (s->xfer.recv[r].active && s->xfer.recv[r].complete) index = r;
    }
    if (index < 0) return 0;
    // Remembered so that qnet_session_state_finish frees the transfer that was handed out, even if
    // another has completed meanwhile.
    s->xfer.current = index;
    const bool own = index == 8;
    if (seat) *seat = own ? int(s->config.local_slot) : index;
    if (kind) *kind = own ? s->xfer.send.kind : s->xfer.recv[index].kind;
    if (tag) *tag = own ? s->xfer.send.tag : s->xfer.recv[index].tag;
    if (data) *data = own ? s->xfer.send.data : s->xfer.recv[index].data;
    if (size) *size = own ? s->xfer.send.size : s->xfer.recv[index].size;
    return 1;
}

int qnet_session_state_take_ready(QNetSession* s, uint8_t* kind, uint8_t* tag, const uint8_t** data, uint32_t* size) {
    return qnet_session_state_take_ready_from(s, nullptr, kind, tag, data, size);
}

namespace {

void finish_recv(QNetSession* s, int seat) {
    // Marking the record done is what lets on_chunk and on_begin go on confirming this id after
    // the slot is freed. A transfer dropped before completion is not marked, so its id gets no
    // more answers.
    if (s->xfer.recv[seat].complete && s->xfer.last[seat].valid && s->xfer.last[seat].id == s->xfer.recv[seat].id)
        s->xfer.last[seat].done = 1;
    free_recv(s, seat);
}

void finish_tail(QNetSession* s, int resync) {
    s->xfer.current = -1;
    if (resync) qnet_session_hard_resync(s);
}

}  // namespace

// Frees the transfer last taken. If none was taken, it frees the first completed one, own send
// before seats, and if none is complete it drops all the receive slots.
void qnet_session_state_finish(QNetSession* s, int resync) {
    if (!s) return;
    const int current = s->xfer.current;
    if (current == 8) {
        free_send(s);
    } else if (current >= 0) {
        finish_recv(s, current);
    } else if (s->xfer.send.active && s->xfer.send.complete) {
        free_send(s);
    } else {
        int complete = -1;
        for (int r = 0; r < 8 && complete < 0; ++r)
            if (s->xfer.recv[r].active && s->xfer.recv[r].complete) complete = r;
        if (complete >= 0) finish_recv(s, complete);
        else
            for (int r = 0; r < 8; ++r) finish_recv(s, r);
    }
    finish_tail(s, resync);
}

// Seat -1 ends everything, the local seat ends the session's own send, and another seat ends what
// was being received from it.
void qnet_session_state_finish_from(QNetSession* s, int seat, int resync) {
    if (!s) return;
    if (seat == -1) {
        for (int r = 0; r < 8; ++r) finish_recv(s, r);
        free_send(s);
    } else if (seat == s->config.local_slot && !s->observer) {
        free_send(s);
    } else if (seat >= 0 && seat < 8) {
        finish_recv(s, seat);
    }
    finish_tail(s, resync);
}

int qnet_session_state_drop_peer(QNetSession* s, int seat) {
    if (!s || seat < 0 || seat >= 8) return 0;
    int dropped = 0;
    QNetXferSend& x = s->xfer.send;
    if (x.active && ((x.receivers >> seat) & 1u)) {
        x.receivers &= ~(1u << seat);
        dropped = 1;
        // The leaving seat may have been the last one outstanding. With receivers 1 and 2 and only
        // 2 behind, dropping 2 completes the send; an empty mask completes it too.
        if (least_ack(x) >= x.size) complete_send(s);
    }
    QNetProbeState& p = s->xfer.probe;
    if (p.active && p.host_side && ((p.expected >> seat) & 1u)) {
        p.expected &= ~(1u << seat);
        // Answers from the dropped seat are removed as well, so replied and matched stay subsets
        // of expected.
        p.replied &= p.expected;
        p.matched &= p.expected;
        dropped = 1;
    }
    return dropped;
}

int qnet_session_state_progress(QNetSession* s, int seat, uint32_t* acknowledged, uint32_t* size) {
    if (!s || seat < 0 || seat >= 8 || !s->xfer.send.active || !((s->xfer.send.receivers >> seat) & 1u)) return 0;
    if (acknowledged) *acknowledged = s->xfer.send.acked[seat];
    if (size) *size = s->xfer.send.size;
    return 1;
}

// Seats whose confirmed count is still below the size; zero both when all are done and when
// nothing is being sent.
uint32_t qnet_session_state_pending_receivers(QNetSession* s) {
    if (!s || !s->xfer.send.active) return 0;
    uint32_t mask = 0;
    for (int r = 0; r < 8; ++r)
        if (((s->xfer.send.receivers >> r) & 1u) && s->xfer.send.acked[r] < s->xfer.send.size) mask |= 1u << r;
    return mask;
}

uint32_t qnet_session_state_inbound_mask(QNetSession* s) {
    if (!s) return 0;
    uint32_t mask = 0;
    for (int r = 0; r < 8; ++r)
        if (s->xfer.recv[r].active) mask |= 1u << r;
    return mask;
}

void qnet_session_xfer_stats(const QNetSession* s, QNetSessionStats* st) {
    // The queries called here take a non-const session but only read it, so the cast changes
    // nothing.
    auto* m = const_cast<QNetSession*>(s);
    st->state_busy = uint32_t(qnet_session_state_busy(m));
    const QNetXferSend& x = s->xfer.send;
    st->inbound_mask = qnet_session_state_inbound_mask(m);
    if (x.active) {
        st->xfer_kind = x.kind;
        st->xfer_sending = 1;
        st->xfer_size = x.size;
        st->xfer_done_bytes = least_ack(x);
        st->xfer_receivers = x.receivers;
        // Receivers minus those still pending: 0x0E with 0x04 pending leaves 0x0A.
        st->xfer_receivers_done = x.receivers & ~qnet_session_state_pending_receivers(m);
    } else {
        // With no send active, the figures describe the lowest receiving seat only; inbound_mask
        // shows whether there are others.
        int first = -1;
        for (int r = 0; r < 8 && first < 0; ++r)
            if (s->xfer.recv[r].active) first = r;
        if (first >= 0) {
            st->xfer_kind = s->xfer.recv[first].kind;
            st->xfer_size = s->xfer.recv[first].size;
            st->xfer_done_bytes = s->xfer.recv[first].contiguous;
        } else if (s->xfer.probe.active) {
            st->xfer_kind = s->xfer.probe.kind;
        }
    }
    if (s->xfer.probe.active && s->xfer.probe.host_side) {
        st->probe_expected = s->xfer.probe.expected;
        st->probe_replied = s->xfer.probe.replied;
    }
}
