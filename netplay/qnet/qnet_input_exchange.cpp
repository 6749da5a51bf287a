/*
 * Runs a lockstep input exchange: a tick is published only once the input of each occupied seat is
 * held and the other seats' checksums over the whole input set agree. Local samples are stored
 * ahead by the delay and sent in overlapping bundles, while received inputs, acks and confirms
 * fill the tables that admission reads. qnet_session_try_admit takes only the tick equal to
 * sim_tick and does not move it; qnet_session_advance does that afterwards. Confirms and arrival
 * times sit at tick & 0x7F, so their stored tick must match before an entry counts.
 */
#include <algorithm>
#include <cstring>

#include "netplay/qnet/qnet_session_internal.h"

namespace {

// The frame a seat holds for a tick: the local ring for the own seat, an empty frame for an unoccupied
// seat; false when an occupied seat's frame is missing.
bool seat_frame(const QNetSession* s, int seat, uint32_t tick, QNetInputFrame* out) {
    if (!qnet_session_seat_occupied(s, seat)) {
        std::memset(out, 0, sizeof *out);
        out->tick = tick;
        out->valid = 1;
        return true;
    }
    // An observer has no input of its own, so for it even the seat numbered local_slot is read
    // from the remote rings.
    const QNetInputRing* ring = !s->observer && seat == s->config.local_slot ? &s->local_ring : &s->remote[seat];
    return qnet_ring_get(ring, tick, out) != 0;
}

// Sums the tick, low byte first, then for each seat a length byte, a zero byte and the payload.
// Written byte by byte, it comes out the same on any byte order. The buffer takes eight seats of 2
// + 32 bytes; two seats with 4 bytes each use 4 + 2 * 6 = 16.
uint32_t checksum_of(uint32_t tick, const QNetInputFrame* frames, int seats) {
    uint8_t buf[4 + 8 * 34];
    size_t at = 0;
    buf[0] = uint8_t(tick), buf[1] = uint8_t(tick >> 8), buf[2] = uint8_t(tick >> 16), buf[3] = uint8_t(tick >> 24);
    at = 4;
    for (int seat = 0; seat < seats; ++seat) {
        const uint8_t len = uint8_t(std::min<uint16_t>(frames[seat].length, 32));
        buf[at++] = len;
        buf[at++] = 0;
        std::memcpy(buf + at, frames[seat].payload, len);
        at += len;
    }
    return qnet_proto_checksum(buf, at);
}

bool confirm_checksum(const QNetSession* s, uint32_t tick, uint32_t* out) {
    QNetInputFrame frames[8];
    for (int seat = 0; seat < s->config.seats; ++seat)
        if (!seat_frame(s, seat, tick, &frames[seat])) return false;
    *out = checksum_of(tick, frames, s->config.seats);
    return true;
}

// Only notes the difference. Admission then refuses each tick until qnet_session_hard_resync
// clears the flag.
void record_desync(QNetSession* s, uint32_t tick, uint32_t local, uint32_t remote) {
    s->desync = 1;
    s->desync_tick = tick;
    s->desync_local = local;
    s->desync_remote = remote;
}

// Every confirm tells the peer this side's pace: a side that seldom waits for the other's input is
// what holds a slow match, whatever the round trip looks like from the other end.
void send_confirm(QNetSession* s, uint32_t tick, uint32_t checksum, uint64_t now) {
    uint8_t buf[kQNetMaxDatagram];
    // Adds the wait still in progress to the finished ones: a total of 200 ms and a stall begun 50
    // ms ago tell 250. Without it a side stuck in a long stall would look as if it did not wait.
    const uint64_t waited =
        s->waited_total_ms + (s->consecutive_stalls && now > s->wait_start_ms ? now - s->wait_start_ms : 0);
    const int n =
        qnet_proto_encode_input_confirm_pace(buf, sizeof buf, s->config.magic, s->config.session_id, s->wire_slot,
                                             s->epoch, tick, checksum, uint32_t(now), uint32_t(waited));
    if (n > 0) qnet_session_send(s, buf, n);
    s->confirm_sent_ms[tick & 0x7F] = now;
    s->confirm_sent[tick & 0x7F] = 1;
}

// Sends the confirm of a tick unless its slot went out less than 4 ms ago.
void resend_confirm(QNetSession* s, uint32_t tick, uint32_t sum) {
    const uint64_t now = qnet_session_now(s);
    if (!(s->confirm_sent[tick & 0x7F] && now - s->confirm_sent_ms[tick & 0x7F] < 4)) send_confirm(s, tick, sum, now);
}

// Computes, stores, compares and sends the confirm of a tick; false when input is missing or the peers differ.
bool prepare_confirm(QNetSession* s, uint32_t tick) {
    uint32_t sum = 0;
    if (!confirm_checksum(s, tick, &sum)) return false;
    QNetConfirmSlot& local = s->local_confirm[tick & 0x7F];
    // Stored before the comparison, so a peer confirm that arrives later finds it in
    // qnet_session_on_input_confirm. Between them the two places catch a difference whichever
    // side's sum comes first.
    local = {tick, sum, 1};
    for (int seat = 0; seat < s->config.seats; ++seat) {
        if (seat == s->config.local_slot || !qnet_session_seat_occupied(s, seat)) continue;
        const QNetConfirmSlot& r = s->remote_confirm[tick & 0x7F][seat];
        // A confirm that has not arrived is no failure here: the function still returns true, and
        // qnet_session_try_admit does the waiting.
        if (r.present && r.tick == tick && r.checksum != sum) {
            record_desync(s, tick, sum, r.checksum);
            // The peer learns of the difference only from our confirm: send it before stopping.
            resend_confirm(s, tick, sum);
            return false;
        }
    }
    resend_confirm(s, tick, sum);
    return true;
}

// Records one refused admission and returns 0, so callers can return its result directly. Refusals
// in a row form one episode: ten refused calls raise consecutive_stalls by ten and stall_episodes
// by one, and the wait is measured from the first.
uint32_t stall(QNetSession* s, uint32_t code) {
    const uint64_t now = qnet_session_now(s);
    if (s->consecutive_stalls == 0) {
        ++s->stall_episodes;
        s->wait_start_ms = now ? now : 1;
    }
    ++s->consecutive_stalls;
    s->last_wait_ms = uint32_t(now - s->wait_start_ms);
    s->max_wait_ms = std::max(s->max_wait_ms, s->last_wait_ms);
    s->admit_result = code;
    return 0;
}

}  // namespace

// Sampling at tick 0 lands on tick 0 + delay, so nothing would fill the ticks before it: with a
// delay of 3 they are 0, 1 and 2. They get empty frames here, and frames already held are kept.
void qnet_session_fill_delay_frames(QNetSession* s) {
    for (uint32_t t = 0; t < s->delay; ++t) {
        if (qnet_ring_get(&s->local_ring, t, nullptr)) continue;
        QNetInputFrame f{};
        f.tick = t;
        f.valid = 1;
        qnet_ring_store(&s->local_ring, &f);
    }
}

void qnet_session_send_bundle(QNetSession* s) {
    if (qnet_session_state_holds_inputs(s)) return;
    qnet_session_send_bundle_forced(s);
}

namespace {

// Two seats: the peer's ticks held from the timeline's start without a gap, as their count. A tick older
// than the redundancy window counts as held: the receive filter drops it by then.
uint32_t held_from_start(QNetSession* s, int seat) {
    QNetInputRing* ring = &s->remote[seat];
    const uint32_t w = uint32_t(s->config.redundancy) + 8;
    const uint32_t highest = qnet_ring_highest_valid(ring);
    // A reference, so the walk goes on from where the last call stopped. 0xFFFFFFFF stands for
    // nothing held, which makes tick 0 the next one.
    uint32_t& tip = s->contiguous_tip[seat];
    for (uint32_t next = tip == 0xFFFFFFFFu ? 0 : tip + 1; next <= highest; ++next) {
        // Stops at a gap that can still be filled. With redundancy 4, w is 12; at sim_tick 100 a
        // missing tick 90 stops the walk, while a missing 87 is passed over, as 87 + 12 is below
        // 100.
        if (!qnet_ring_get(ring, next, nullptr) && next + w >= s->sim_tick) break;
        tip = next;
    }
    // A count from tick 0 is also the first tick lacked: a tip of 9 returns 10.
    return tip == 0xFFFFFFFFu ? 0 : tip + 1;
}

}  // namespace

void qnet_session_send_bundle_forced(QNetSession* s) {
    if (s->observer || s->state != QNET_STATE_RUNNING || s->suppress) return;
    // Behind the live tick (a correction replays) the newest inputs read go out, not the replayed tick's.
    uint32_t top = s->sim_tick + s->delay;
    // Walks only over ticks held without a gap, and at most 64 of them.
    for (int n = 0; n < 64 && qnet_ring_get(&s->local_ring, top + 1, nullptr); ++n) ++top;
    const uint64_t now = qnet_session_now(s);
    // Guards against repeats only: a bundle with the same top waits 8 ms, while a new top goes out
    // at once.
    if (s->bundle_sent && s->bundle_top == top && now - s->bundle_ms < 8) return;
    // The depth covers at least the delay plus the current tick. With redundancy 4, delay 2 and
    // top 20 it is 4, so ticks 17 to 20 go out even when all are acked.
    const uint32_t depth = std::max<uint32_t>({s->config.redundancy, 1u, uint32_t(s->delay) + 1});
    uint32_t start = top + 1 >= depth ? top + 1 - depth : 0;
    uint32_t f = top + 1;
    // The two ack forms differ by one: peer_ack is already the first tick the peer lacks, while
    // seat_ack is the last tick held without a gap, so the branch for more seats adds 1.
    if (s->config.seats == 2) {
        // The peer acks the first tick it lacks: the start of a timeline is sent again until it arrives.
        if (s->peer_ack <= top) f = s->peer_ack;
    } else {
        for (int seat = 0; seat < s->config.seats && seat < 8; ++seat) {
            if (seat == s->config.local_slot || !qnet_session_seat_occupied(s, seat)) continue;
            // A seat that has acked nothing needs the timeline from its start. Later seats cannot
            // raise f again, since they go through min.
            if (!s->seat_ack_known[seat] || s->seat_ack[seat] == 0xFFFFFFFFu)
                f = 0;
            else
                f = std::min(f, s->seat_ack[seat] + 1);
        }
    }
    // Bounds how far back unacked ticks are repeated: with top at 200, an f of 20 becomes 137,
    // which leaves 64 ticks.
    if (top >= 64 && f < top - 63) f = top - 63;
    start = std::min(start, f);
    // With two seats this is the other player. With more, the single ack covers just the next
    // seat, and the contiguous_tip list sent along tells each seat how far its inputs are held.
    const int ack_seat = (s->config.local_slot + 1) % s->config.seats;
    const uint32_t ack_tick =
        s->config.seats == 2 ? held_from_start(s, ack_seat) : qnet_ring_highest_valid(&s->remote[ack_seat]);
    QNetInputFrame frames[kQNetMaxInputFrames];
    int count = 0;
    bool sent = false;
    uint8_t buf[kQNetMaxDatagram];
    // Sends the frames gathered so far and empties the array, so a range longer than
    // kQNetMaxInputFrames goes out as several datagrams.
    auto flush = [&] {
        if (!count) return;
        const int n = s->config.seats >= 3
                          ? qnet_proto_encode_input_acks(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                         s->wire_slot, s->epoch, ack_tick, frames, count,
                                                         s->contiguous_tip, s->config.seats)
                          : qnet_proto_encode_input(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                    s->wire_slot, s->epoch, ack_tick, frames, count);
        if (n > 0) {
            // Ticks are timed only when the send reports success; one that never left would spoil
            // the round trip taken from its ack.
            if (qnet_session_send(s, buf, n) > 0)
                for (int i = 0; i < count; ++i) qnet_ack_rtt_note_sent(&s->ack_rtt, frames[i].tick, now);
            ++s->bundles;
            sent = true;
        }
        count = 0;
    };
    // The end is tested after the body, so the loop also stops when top is the largest 32-bit
    // value. A tick missing from the ring is skipped, and its place in frames is used by the next.
    for (uint32_t t = start;; ++t) {
        if (qnet_ring_get(&s->local_ring, t, &frames[count])) {
            if (frames[count].length > 32) frames[count].length = 32;
            if (++count == kQNetMaxInputFrames) flush();
        }
        if (t == top) break;
    }
    flush();
    // When nothing could be encoded, the top and time stay as they were, so the next call is not
    // held back by the 8 ms rule.
    if (sent) {
        s->bundle_top = top;
        s->bundle_sent = 1;
        s->bundle_ms = now;
    }
}

void qnet_session_on_input(QNetSession* s, const QNetDecoded* d) {
    // Tick numbers start again after a hard resync, so a late datagram of the earlier epoch would
    // otherwise be stored as input of the new timeline.
    if (d->epoch != s->epoch) return;
    const int seat = d->sender;
    if (seat >= s->config.seats || (!s->observer && seat == s->config.local_slot)) return;
    const uint32_t w = uint32_t(s->config.redundancy) + 8;
    const bool running = s->state == QNET_STATE_RUNNING;
    QNetInputRing* ring = &s->remote[seat];
    const uint64_t now = qnet_session_now(s);
    // A side replaying a correction still takes the peer's inputs up to the furthest tick it reached,
    // the most a raised target asks for; within a seal window of the replayed tick, so that no stored
    // tick overwrites one the replay has still to read. Nothing past the window of live play: the
    // newest input held bounds how far back a correction may still load.
    const uint32_t ahead = std::max(s->sim_tick + s->delay + w, std::min(qnet_session_live_tick(s), s->sim_tick + 64));
    for (int i = 0; i < d->frame_count; ++i) {
        const QNetInputFrame& f = d->frames[i];
        const uint32_t z = f.tick;
        if (running) {
            // With sim_tick 100, delay 3 and redundancy 4, live play takes ticks up to 100 + 3 +
            // 12 = 115. In a replay whose live tick is 140 it takes them up to 140. Before the
            // session runs no window applies, so early inputs are kept.
            if (z > ahead) continue;
            // A tick more than w behind is dropped once the ring holds that tick or a later one.
            // If it does not, ticks up to 64 back are still taken: at sim_tick 100, tick 80 can
            // pass and tick 30 cannot.
            if (s->sim_tick > w && z < s->sim_tick && s->sim_tick - z > w) {
                const uint32_t highest = qnet_ring_highest_valid(ring);
                const bool later = qnet_ring_get(ring, highest, nullptr) && highest >= z;
                if (later) continue;
                if (s->sim_tick > 64 && s->sim_tick - z > 64) continue;
            }
        }
        // The first copy wins. Bundles overlap, so most ticks can come several times, and a later
        // copy must not replace input already summed into a confirm or renew its arrival time.
        if (qnet_ring_get(ring, z, nullptr)) continue;
        QNetInputFrame stored = f;
        stored.valid = 1;
        qnet_ring_store(ring, &stored);
        if (s->config.seats >= 3) {
            // One arrival can close a gap and move the tip several ticks: with 0 to 4 and 6 held,
            // tick 5 moves it from 4 to 6. With two seats held_from_start does this work when a
            // bundle is sent.
            uint32_t next = s->contiguous_tip[seat] == 0xFFFFFFFFu ? 0 : s->contiguous_tip[seat] + 1;
            while (qnet_ring_get(ring, next, nullptr)) s->contiguous_tip[seat] = next++;
        }
        // The tick is stored beside its time because ticks 128 apart share a slot.
        s->arrival_tick[seat][z & 0x7F] = z;
        s->arrival_ms[seat][z & 0x7F] = now;
        s->arrival_valid[seat][z & 0x7F] = 1;
    }
    if (s->config.seats >= 3) {
        if (d->ack_count == s->config.seats && seat < 8 && qnet_session_seat_occupied(s, seat) &&
            s->config.local_slot < d->ack_count) {
            // The sender lists how far it holds each seat's input; only the entry for this side's
            // own seat matters here.
            const uint32_t v = d->acks[s->config.local_slot];
            // Acks move forward only, so an overtaken datagram cannot lower one. 0xFFFFFFFF,
            // nothing held, is stored just as the first word from a seat and never replaces a real
            // tick.
            if (!s->seat_ack_known[seat] ||
                (v != 0xFFFFFFFFu && (s->seat_ack[seat] < v || s->seat_ack[seat] == 0xFFFFFFFFu))) {
                s->seat_ack[seat] = v;
                s->seat_ack_known[seat] = 1;
                // The added 1 turns the last tick held into the first one lacked, the form the
                // two-seat ack already has.
                if (v != 0xFFFFFFFFu) qnet_ack_rtt_note_held(&s->ack_rtt, seat, v + 1, now);
            }
        }
    } else if (d->ack_tick > s->peer_ack) {
        s->peer_ack = d->ack_tick;
        qnet_ack_rtt_note_held(&s->ack_rtt, seat, d->ack_tick, now);
    }
}

// A change for a tick still ahead is parked until sim_tick reaches it; one whose tick has come, or
// that arrives while the session is not running, takes effect at once.
void qnet_session_on_delay_sync(QNetSession* s, const QNetDecoded* d) {
    if (s->state == QNET_STATE_RUNNING && s->sim_tick < d->tick) {
        s->pending_delay = 1;
        s->pending_delay_value = d->delay;
        s->pending_delay_tick = d->tick;
        return;
    }
    // Marks the first tick past the old top. Going from 2 to 5 at sim_tick 50, the old top is 51
    // and the gap starts at 52.
    if (d->delay > s->delay) s->raised_gap_from = s->sim_tick + s->delay;
    s->delay = d->delay;
    s->config.input_delay = d->delay;
    s->pending_delay = 0;
}

void qnet_session_on_input_confirm(QNetSession* s, const QNetDecoded* d) {
    // Taken before the epoch check, as the pace describes the peer's clock and waiting and not a
    // timeline.
    if (d->pace_known && d->sender < s->config.seats && d->sender != s->wire_slot) {
        // The newest told wins: a datagram overtaken on the way tells an older pace.
        QNetPeerPace& p = s->peer_pace[d->sender];
        // The signed difference keeps the order right when the 32-bit clock wraps: 5 after
        // 0xFFFFFFFB counts as 10 ms newer.
        if (!p.known || int32_t(d->pace_clock_ms - p.clock_ms) >= 0) p = {1, d->pace_clock_ms, d->pace_waited_ms};
    }
    if (d->epoch != s->epoch || d->sender >= s->config.seats) return;
    QNetConfirmSlot& r = s->remote_confirm[d->tick & 0x7F][d->sender];
    r = {d->tick, d->checksum, 1};
    const QNetConfirmSlot& local = s->local_confirm[d->tick & 0x7F];
    if (local.present && local.tick == d->tick && local.checksum != d->checksum)
        record_desync(s, d->tick, local.checksum, d->checksum);
}

// Called after each move of sim_tick, so the new delay holds before anything is sampled at that
// tick.
void qnet_session_apply_pending_delay(QNetSession* s) {
    if (!s->pending_delay || s->sim_tick < s->pending_delay_tick) return;
    // The old top was stored at the tick before (sim + old delay - 1); present ticks are skipped.
    if (s->pending_delay_value > s->delay) s->raised_gap_from = s->sim_tick + s->delay;
    s->delay = s->pending_delay_value;
    s->config.input_delay = s->delay;
    s->pending_delay = 0;
}

namespace {

// The confirms of the ticks around this one go out again until the peer has them: a confirm lost
// while the link was down would otherwise leave the peer waiting for it for good.
void resend_confirms(QNetSession* s, uint32_t tick) {
    const uint32_t d = s->delay;
    // Delay 3 and redundancy 4 give 15, raised to 16, so at tick 100 the confirms of 84 to 103 are
    // looked at. The cap of 64 keeps the range well inside the 128 slots.
    const uint32_t w2 = std::clamp<uint32_t>(d + 8 + s->config.redundancy, 16, 64);
    const uint64_t now = qnet_session_now(s);
    for (uint32_t t = tick > w2 ? tick - w2 : 0; t <= tick + d; ++t) {
        const QNetConfirmSlot& c = s->local_confirm[t & 0x7F];
        if (c.present && c.tick == t) {
            if (!s->confirm_sent[t & 0x7F] || now - s->confirm_sent_ms[t & 0x7F] > 3) send_confirm(s, t, c.checksum, now);
        } else {
            // The result is not needed: a tick without all its inputs is tried again next time,
            // and a difference is left in s->desync, which admission tests.
            prepare_confirm(s, t);
        }
    }
}

}  // namespace

// Keeps confirms and inputs going out without trying a tick, so it touches none of the stall
// counters.
void qnet_session_resend_unanswered(QNetSession* s) {
    if (!s || s->state != QNET_STATE_RUNNING || s->desync || qnet_session_state_busy(s)) return;
    resend_confirms(s, s->sim_tick);
    qnet_session_send_bundle(s);
}

// Returns 1 after publishing the tick, or 0 with the reason in admit_result. The same tick may be
// tried again and again: its sample is taken once, since the ring then holds it. Own input is
// stored and sent before any wait for a peer; in the other order two sides could each wait for the
// other's input.
int qnet_session_try_admit(QNetSession* s, uint32_t tick) {
    if (!s) return 0;
    if (s->state != QNET_STATE_RUNNING || qnet_session_profiles_block(s)) return stall(s, QNET_ADMIT_NOT_RUNNING);
    if (qnet_session_state_busy(s)) return stall(s, QNET_ADMIT_STATE_XFER);
    if (tick != s->sim_tick) return stall(s, QNET_ADMIT_SIM_MISMATCH);
    if (s->desync) {
        // Keeps repeating the differing confirm so a peer that lost it still stops with a desync.
        const QNetConfirmSlot& c = s->local_confirm[s->desync_tick & 0x7F];
        if (c.present && c.tick == s->desync_tick) resend_confirm(s, c.tick, c.checksum);
        return stall(s, QNET_ADMIT_DESYNC);
    }
    const uint32_t d = s->delay;
    if (!s->observer) {
        // Each tick stores one new sample at tick + D; a delay raised at this tick leaves the ticks
        // between the old and the new top empty, and they take this sample too.
        bool stored = false;
        QNetInputFrame f{};
        uint32_t from = tick + d;
        // After a raise from 2 to 5 at tick 50, ticks 52 to 55 are filled from one sample. The
        // lower bound of tick + 1 keeps this fill off the tick now being admitted.
        if (s->raised_gap_from && s->raised_gap_from < from) from = std::max(s->raised_gap_from, tick + 1);
        // Cleared so that the gap is filled once; 0 means there is none.
        s->raised_gap_from = 0;
        for (uint32_t t = from; t <= tick + d; ++t) {
            if (qnet_ring_get(&s->local_ring, t, nullptr)) continue;
            if (!stored) {
                s->callbacks.sample_local(tick, &f, s->callbacks.user);
                if (f.length > 32) f.length = 32;
                f.valid = 1;
            }
            f.tick = t;
            qnet_ring_store(&s->local_ring, &f);
            stored = true;
        }
        if (stored) qnet_session_send_bundle(s);
    }
    // Comes before the input checks, so confirms still reach the peer while this side waits for
    // input.
    resend_confirms(s, tick);
    if (!s->observer && !qnet_ring_get(&s->local_ring, tick, nullptr)) {
        qnet_session_send_bundle(s);
        return stall(s, QNET_ADMIT_WAIT_LOCAL_INPUT);
    }
    for (int seat = 0; seat < s->config.seats && seat < 8; ++seat) {
        if ((!s->observer && seat == s->config.local_slot) || !qnet_session_seat_occupied(s, seat)) continue;
        if (!qnet_ring_get(&s->remote[seat], tick, nullptr)) {
            qnet_session_send_bundle(s);
            return stall(s, QNET_ADMIT_WAIT_REMOTE_INPUT);
        }
    }
    QNetInputFrame frames[8];
    // The checks above have found a frame for each occupied seat, and an unoccupied one gets an
    // empty frame, so the result is not tested.
    for (int seat = 0; seat < s->config.seats; ++seat) seat_frame(s, seat, tick, &frames[seat]);
    const uint32_t sum = checksum_of(tick, frames, s->config.seats);
    if (!prepare_confirm(s, tick)) return stall(s, s->desync ? QNET_ADMIT_DESYNC : QNET_ADMIT_WAIT_CONFIRM);
    if (s->desync) return stall(s, QNET_ADMIT_DESYNC);
    // Compares the stored confirm with the frames about to be published, so what the game receives
    // is what the peers agreed on.
    if (s->local_confirm[tick & 0x7F].checksum != sum) {
        record_desync(s, tick, s->local_confirm[tick & 0x7F].checksum, sum);
        return stall(s, QNET_ADMIT_DESYNC);
    }
    bool confirmed = true;
    for (int seat = 0; seat < s->config.seats && seat < 8; ++seat) {
        if ((!s->observer && seat == s->config.local_slot) || !qnet_session_seat_occupied(s, seat)) continue;
        const QNetConfirmSlot& r = s->remote_confirm[tick & 0x7F][seat];
        // The tick must match too, as the slot may still hold the confirm from 128 ticks before.
        if (!r.present || r.tick != tick || r.checksum != sum) confirmed = false;
    }
    if (!confirmed) {
        prepare_confirm(s, tick);
        qnet_session_send_bundle(s);
        return stall(s, QNET_ADMIT_WAIT_CONFIRM);
    }
    // frames lives on this function's stack, so the callback has to copy what it wants to keep.
    s->callbacks.publish(tick, frames, s->config.seats, s->callbacks.user);
    const uint64_t end = qnet_session_now(s);
    s->last_wait_ms = s->consecutive_stalls ? uint32_t(end - s->wait_start_ms) : 0;
    // Added in the same step that zeroes consecutive_stalls, so send_confirm does not count this
    // wait a second time as one in progress.
    s->waited_total_ms += s->last_wait_ms;
    s->max_wait_ms = std::max(s->max_wait_ms, s->last_wait_ms);
    ++s->admitted_ticks;
    s->admit_result = QNET_ADMIT_OK;
    s->consecutive_stalls = 0;
    return 1;
}

void qnet_session_advance(QNetSession* s) {
    if (!s) return;
    ++s->sim_tick;
    // live_tick keeps the furthest tick reached. When qnet_session_set_sim_tick goes back for a
    // replay it stays, and the distance between the two shows how much is being replayed.
    s->live_tick = std::max(s->live_tick, s->sim_tick);
    qnet_session_apply_pending_delay(s);
}

void qnet_session_set_sim_tick(QNetSession* s, uint32_t tick) {
    if (!s) return;
    s->sim_tick = tick;
    s->live_tick = std::max(s->live_tick, tick);
    qnet_session_apply_pending_delay(s);
}

int qnet_session_request_delay_change(QNetSession* s, int delay) {
    if (!s || s->state != QNET_STATE_RUNNING) return 0;
    const uint8_t d = uint8_t(std::clamp(delay, 1, 20));
    if (d == s->delay && !s->pending_delay) return 0;
    // Set ahead to give the message time to reach the peer before both sides switch at the same
    // tick: sim_tick 100 and delay 3 give 114.
    const uint32_t candidate = s->sim_tick + 8 + 2u * s->delay;
    // Asking again for the same pending delay keeps its tick and just repeats the message. A new
    // tick each time would push the change off for as long as the caller repeats it.
    if (!(s->pending_delay && s->pending_delay_value == d && s->pending_delay_tick > s->sim_tick)) {
        s->pending_delay = 1;
        s->pending_delay_value = d;
        s->pending_delay_tick = candidate;
    }
    uint8_t buf[kQNetMaxDatagram];
    const int n = qnet_proto_encode_delay_sync(buf, sizeof buf, s->config.magic, s->config.session_id, d,
                                               s->pending_delay_tick);
    if (n > 0) qnet_session_send(s, buf, n);
    s->delay_sync_ms = qnet_session_now(s);
    return 1;
}

// Starts at the tick itself, where admission normally fills only tick + delay. At tick 40 with
// delay 3 and 40 and 41 held, one sample fills 42 and 43.
int qnet_session_prepare_local_tip(QNetSession* s, uint32_t tick) {
    if (!s || s->state != QNET_STATE_RUNNING || tick != s->sim_tick) return 0;
    QNetInputFrame sample{};
    bool sampled = false;
    for (uint32_t t = tick; t <= tick + s->delay; ++t) {
        if (qnet_ring_get(&s->local_ring, t, nullptr)) continue;
        if (!sampled) {
            if (s->callbacks.sample_local) s->callbacks.sample_local(tick, &sample, s->callbacks.user);
            if (sample.length > 32) sample.length = 32;
            sampled = true;
        }
        QNetInputFrame f = sample;
        f.tick = t;
        f.valid = 1;
        qnet_ring_store(&s->local_ring, &f);
    }
    qnet_session_send_bundle(s);
    return 1;
}

// Finds the next live tick whose input can be read before its admission. With live 100, delay 3
// and input held through 103, tick 100 is done and 101 is returned, as its input belongs at 104.
int qnet_session_held_read_next(QNetSession* s, uint32_t most_ahead, uint32_t* tick) {
    if (!s || s->observer || s->state != QNET_STATE_RUNNING || s->suppress) return 0;
    if (qnet_session_state_holds_inputs(s)) return 0;
    const uint32_t live = std::max(s->sim_tick, s->live_tick);
    for (uint32_t t = live; t <= live + most_ahead; ++t) {
        // A delay change moves which tick a read lands on: the ticks from it on are read at admission.
        if (s->pending_delay && t >= s->pending_delay_tick) return 0;
        if (qnet_ring_get(&s->local_ring, t + s->delay, nullptr)) continue;
        // Only the next of the ticks read in order: one missing before it is no live tick held.
        if (!qnet_ring_get(&s->local_ring, t + s->delay - 1, nullptr)) return 0;
        if (tick) *tick = t;
        return 1;
    }
    return 0;
}

int qnet_session_store_held_read(QNetSession* s, uint32_t tick, uint32_t most_ahead, const QNetInputFrame* sample) {
    uint32_t next = 0;
    // Asks again which tick is next, since the session may have moved on after the caller's query;
    // a sample for another tick is refused.
    if (!sample || !qnet_session_held_read_next(s, most_ahead, &next) || next != tick) return 0;
    QNetInputFrame f = *sample;
    if (f.length > 32) f.length = 32;
    f.tick = tick + s->delay;
    f.valid = 1;
    qnet_ring_store(&s->local_ring, &f);
    qnet_session_send_bundle(s);
    return 1;
}

// Writes the same payload over the ticks before the first sampled one, held or not: sim_tick 0 and
// delay 3 fill 0, 1 and 2. It then ends the suppression that a hard resync leaves on, and the
// cleared bundle fields let the send pass the 8 ms rule.
void qnet_session_prime_delay_inputs(QNetSession* s, const uint8_t* payload, int length) {
    if (!s || !payload || length < 1 || length > 32 || s->state != QNET_STATE_RUNNING) return;
    for (uint32_t t = s->sim_tick; t < s->sim_tick + s->delay; ++t) {
        QNetInputFrame f{};
        f.tick = t;
        f.length = uint16_t(length);
        std::memcpy(f.payload, payload, size_t(length));
        f.valid = 1;
        qnet_ring_store(&s->local_ring, &f);
    }
    s->suppress = 0;
    s->bundle_sent = 0;
    s->bundle_top = 0;
    s->bundle_ms = 0;
    qnet_session_send_bundle_forced(s);
}

// Holds back input bundles and reads ahead of admission; confirms still go out.
void qnet_session_set_input_send_suppress(QNetSession* s, int on) {
    if (s) s->suppress = on ? 1 : 0;
}

void qnet_session_set_inputs_through_saves(QNetSession* s, int on) {
    if (s) s->inputs_through_saves = on ? 1 : 0;
}

// Starts a new timeline at tick 0 under the next epoch, which makes peers still on the old epoch
// refuse its inputs. The delay and stall counters stay. Bundles are suppressed until
// qnet_session_prime_delay_inputs or the suppress setter allows them again.
void qnet_session_hard_resync(QNetSession* s) {
    if (!s) return;
    qnet_ring_clear(&s->local_ring);
    for (QNetInputRing& r : s->remote) qnet_ring_clear(&r);
    std::memset(s->local_confirm, 0, sizeof s->local_confirm);
    std::memset(s->remote_confirm, 0, sizeof s->remote_confirm);
    std::memset(s->confirm_sent_ms, 0, sizeof s->confirm_sent_ms);
    std::memset(s->confirm_sent, 0, sizeof s->confirm_sent);
    s->desync = 0;
    s->desync_tick = s->desync_local = s->desync_remote = 0;
    std::memset(s->seat_ack_known, 0, sizeof s->seat_ack_known);
    s->bundle_sent = 0;
    s->epoch = uint16_t(s->epoch + 1);
    for (uint32_t& tip : s->contiguous_tip) tip = 0xFFFFFFFFu;
    s->sim_tick = s->live_tick = 0;
    s->peer_ack = 0;
    qnet_ack_rtt_new_timeline(&s->ack_rtt);
    s->pending_delay = 0;
    s->suppress = 1;
    qnet_session_clear_rb_queues(s);
}

// Forgets what the peers sent and acked but keeps own inputs, confirms and the epoch. With the
// acks gone, the next bundles reach back toward tick 0 again, within the 64-tick bound.
void qnet_session_clear_remote_inputs(QNetSession* s) {
    if (!s) return;
    for (int seat = 0; seat < 8; ++seat)
        if (seat != s->config.local_slot) qnet_ring_clear(&s->remote[seat]);
    s->peer_ack = 0;
    std::memset(s->seat_ack_known, 0, sizeof s->seat_ack_known);
    for (uint32_t& tip : s->contiguous_tip) tip = 0xFFFFFFFFu;
}

// The longest trip counts, because a tick needs input from each occupied seat. It is 0 when no
// other seat is occupied.
uint32_t qnet_session_round_trip_ms(const QNetSession* s) {
    if (!s) return 0;
    uint32_t most = 0;
    for (int seat = 0; seat < s->config.seats && seat < 8; ++seat)
        if (seat != s->config.local_slot && qnet_session_seat_occupied(s, seat))
            most = std::max(most, qnet_ack_rtt_ms(&s->ack_rtt, seat));
    return most;
}

int qnet_session_peer_pace(const QNetSession* s, uint32_t* clock_ms, uint32_t* waited_ms) {
    if (!s) return 0;
    int slowest = -1;
    uint32_t most = 0;
    for (int seat = 0; seat < s->config.seats && seat < 8; ++seat) {
        if (seat == s->config.local_slot || !qnet_session_seat_occupied(s, seat)) continue;
        const uint32_t trip = qnet_ack_rtt_ms(&s->ack_rtt, seat);
        // Picks the seat that sets qnet_session_round_trip_ms, the lower one on a tie. If that
        // seat has told no pace the answer is 0, even when another has.
        if (slowest < 0 || trip > most) slowest = seat, most = trip;
    }
    if (slowest < 0 || !s->peer_pace[slowest].known) return 0;
    if (clock_ms) *clock_ms = s->peer_pace[slowest].clock_ms;
    if (waited_ms) *waited_ms = s->peer_pace[slowest].waited_ms;
    return 1;
}

int qnet_session_remote_tip(QNetSession* s, int seat, uint32_t* out) {
    if (!s || seat < 0 || seat >= s->config.seats || seat == s->config.local_slot ||
        !qnet_session_seat_occupied(s, seat))
        return 0;
    // The newest tick held, not the end of an unbroken run: ticks below it may be missing.
    if (out) *out = qnet_ring_highest_valid(&s->remote[seat]);
    return 1;
}

int qnet_session_peek_input(QNetSession* s, int seat, uint32_t tick, QNetInputFrame* out) {
    if (!s || seat < 0 || seat >= 8) return 0;
    const QNetInputRing* ring = seat == s->config.local_slot && !s->observer ? &s->local_ring : &s->remote[seat];
    return qnet_ring_get(ring, tick, out);
}

int qnet_session_peek_local_input(QNetSession* s, uint32_t tick, QNetInputFrame* out) {
    if (!s || s->observer) return 0;
    return qnet_ring_get(&s->local_ring, tick, out);
}

// Unlike qnet_session_peek_input, this gives an empty valid frame for an unoccupied seat, the same
// one that goes into the checksum.
int qnet_session_peek_remote_input(QNetSession* s, int seat, uint32_t tick, QNetInputFrame* out) {
    if (!s || seat < 0 || seat >= s->config.seats || seat == s->config.local_slot) return 0;
    if (!qnet_session_seat_occupied(s, seat)) {
        if (out) {
            std::memset(out, 0, sizeof *out);
            out->tick = tick;
            out->valid = 1;
        }
        return 1;
    }
    return qnet_ring_get(&s->remote[seat], tick, out);
}

int64_t qnet_session_remote_arrival_age_ms(QNetSession* s, int seat, uint32_t tick) {
    if (!s || seat < 0 || seat >= s->config.seats || seat == s->config.local_slot) return -1;
    const int slot = int(tick & 0x7F);
    // A slot taken over by a tick 128 later no longer answers for the earlier one, which then
    // reads as unknown, -1.
    if (!s->arrival_valid[seat][slot] || s->arrival_tick[seat][slot] != tick) return -1;
    const uint64_t now = qnet_session_now(s);
    const uint64_t at = s->arrival_ms[seat][slot];
    return at > now ? 0 : int64_t(now - at);
}

int qnet_session_input_desync(QNetSession* s, uint32_t* tick, uint32_t* local_sum, uint32_t* remote_sum) {
    if (!s || !s->desync) return 0;
    if (tick) *tick = s->desync_tick;
    if (local_sum) *local_sum = s->desync_local;
    if (remote_sum) *remote_sum = s->desync_remote;
    return 1;
}

const char* qnet_admit_stall_name(uint32_t code) {
    static const char* const names[] = {"ok",      "not_running",      "state_xfer",        "sim_mismatch",
                                        "desync",  "wait_local_input", "wait_remote_input", "wait_confirm"};
    // The code is the index, so a new code needs its name at the matching place and the bound of 8
    // raised.
    return code < 8 ? names[code] : "unknown";
}
