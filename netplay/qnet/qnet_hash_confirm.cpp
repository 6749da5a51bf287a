/*
 * Tracks up to which tick the local digests and those of the peers agree, and gathers one report
 * per seat for an episode. Digests from either side land in rings of 128 slots, and each new one
 * lets confirm-through move on over consecutive ticks that both sides hold alike. It halts before
 * a missing or differing tick; the mismatch query reads that tick, and the heal step can jump over
 * a gap that will not fill. The quorum functions are independent of this and work on their own
 * record, which must be reset with a seat mask and epoch before reports are noted.
 */
#include "netplay/qnet/qnet_hash_confirm.h"

#include <cstring>

namespace {

// How far past a tick only one side reported a tick both reported alike must lie before the gap heals.
constexpr uint32_t kOneSidedMargin = 8;

// The low 7 bits pick the slot, so ticks 2 and 130 share slot 2. The stored tick must match too,
// or an overwritten tick would seem to be held.
bool holds_local(const QNetHashConfirm* hc, uint32_t tick) {
    const uint32_t i = tick & 0x7F;
    return hc->local_have[i] && hc->local_tick[i] == tick;
}

bool holds_peer(const QNetHashConfirm* hc, uint32_t tick) {
    const uint32_t i = tick & 0x7F;
    return hc->peer_have[i] && hc->peer_tick[i] == tick;
}

// The tick after confirm-through; false when confirm-through cannot move any more.
bool next_tick(const QNetHashConfirm* hc, uint32_t* next) {
    if (!hc->confirmed) {
        *next = 0;
        return true;
    }
    // Going on from the highest tick would wrap to 0 and start confirming afresh.
    if (hc->confirm_through == 0xFFFFFFFFu) return false;
    *next = hc->confirm_through + 1;
    return true;
}

void advance(QNetHashConfirm* hc) {
    uint32_t next = 0;
    if (!next_tick(hc, &next)) return;
    for (;;) {
        const uint32_t i = next & 0x7F;
        if (!holds_local(hc, next) || !holds_peer(hc, next)) return;
        // Stops with confirm-through just before the differing tick, where qnet_hc_peek_mismatch
        // looks for it.
        if (hc->local_digest[i] != hc->peer_digest[i] || hc->disagree[i]) return;
        hc->confirm_through = next;
        hc->confirmed = 1;
        if (next == 0xFFFFFFFFu) return;
        ++next;
    }
}

// The peer mask is set-up and not history, so it outlives the wipe.
void clear_keeping_mask(QNetHashConfirm* hc) {
    const uint32_t mask = hc->peer_mask;
    std::memset(hc, 0, sizeof *hc);
    hc->peer_mask = mask;
}

int lowest_seat(uint32_t mask) {
    for (int s = 0; s < 8; ++s)
        if ((mask >> s) & 1u) return s;
    return -1;
}

}  // namespace

void qnet_hc_reset(QNetHashConfirm* hc) {
    if (hc) clear_keeping_mask(hc);
}

// Treats everything up to tick as agreed and forgets all digests. After priming with 99, tick 100
// is the next one that has to match.
void qnet_hc_prime_after(QNetHashConfirm* hc, uint32_t tick) {
    if (!hc) return;
    clear_keeping_mask(hc);
    hc->confirm_through = tick;
    hc->confirmed = 1;
}

void qnet_hc_set_peer_mask(QNetHashConfirm* hc, uint32_t mask) {
    if (hc) hc->peer_mask = mask & 0xFFu;
}

uint32_t qnet_hc_peer_mask(const QNetHashConfirm* hc) { return hc ? hc->peer_mask : 0; }

// Ticks may come in any order: with 5 confirmed, 7 waits in its slot, and noting 6 confirms both
// if the peer's digests match.
void qnet_hc_note_local(QNetHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (!hc) return;
    const uint32_t i = tick & 0x7F;
    hc->local_tick[i] = tick;
    hc->local_digest[i] = digest;
    hc->local_have[i] = 1;
    advance(hc);
}

void qnet_hc_note_peer(QNetHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (!hc) return;
    const uint32_t i = tick & 0x7F;
    hc->peer_tick[i] = tick;
    hc->peer_digest[i] = digest;
    hc->peer_have[i] = 1;
    // A single digest stands for the whole peer side here, so a disagreement left by the slot's
    // earlier use must not linger.
    hc->disagree[i] = 0;
    advance(hc);
}

// Collects one digest per masked seat and publishes a peer digest once all of them have reported
// the tick. Without a mask the seat is ignored and the digest counts at once; seats outside the
// mask are dropped.
QNetHashConfirm* qnet_hc_note_peer_from(QNetHashConfirm* hc, int seat, uint32_t tick, uint32_t digest) {
    if (!hc) return hc;
    if (hc->peer_mask == 0) {
        qnet_hc_note_peer(hc, tick, digest);
        return hc;
    }
    if (seat < 0 || seat > 7 || !((hc->peer_mask >> seat) & 1u)) return hc;
    const uint32_t i = tick & 0x7F;
    if (hc->collect_tick[i] != tick || hc->reported[i] == 0) {
        hc->collect_tick[i] = tick;
        hc->reported[i] = 0;
        // The slot is being reused for another tick, so the old peer record is retired. A record
        // already complete for this same tick is kept.
        if (hc->peer_tick[i] != tick) hc->peer_have[i] = 0;
    }
    hc->seat_digest[i][seat] = digest;
    hc->reported[i] = uint8_t(hc->reported[i] | (1u << seat));
    if ((hc->reported[i] & hc->peer_mask) != hc->peer_mask) return hc;
    // The lowest masked seat supplies the published digest. If another seat differs, the disagree
    // flag blocks confirmation even where the local digest equals that one.
    const int base = lowest_seat(hc->peer_mask);
    const uint32_t combined = hc->seat_digest[i][base];
    uint8_t differs = 0;
    for (int s = 0; s < 8; ++s)
        if (((hc->peer_mask >> s) & 1u) && hc->seat_digest[i][s] != combined) differs = 1;
    hc->disagree[i] = differs;
    hc->peer_tick[i] = tick;
    hc->peer_digest[i] = combined;
    hc->peer_have[i] = 1;
    advance(hc);
    return hc;
}

// Returns 0 both when nothing is confirmed and when just tick 0 is; qnet_hc_confirm_through with
// tick 0 tells the two apart.
uint32_t qnet_hc_resolved_through(const QNetHashConfirm* hc) {
    return hc && hc->confirmed ? hc->confirm_through : 0;
}

bool qnet_hc_confirm_through(const QNetHashConfirm* hc, uint32_t tick) {
    return hc && hc->confirmed && hc->confirm_through >= tick;
}

bool qnet_hc_local_digest(const QNetHashConfirm* hc, uint32_t tick, uint32_t* out) {
    if (!hc || !holds_local(hc, tick)) return false;
    if (out) *out = hc->local_digest[tick & 0x7F];
    return true;
}

bool qnet_hc_peer_digest(const QNetHashConfirm* hc, uint32_t tick, uint32_t* out) {
    if (!hc || !holds_peer(hc, tick)) return false;
    if (out) *out = hc->peer_digest[tick & 0x7F];
    return true;
}

// Reports a mismatch at the tick right after confirm-through and changes nothing, so it repeats
// until the record moves on or is reset. Mismatches further ahead stay hidden while an earlier
// tick is missing.
bool qnet_hc_peek_mismatch(const QNetHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer) {
    if (!hc) return false;
    uint32_t next = 0;
    if (!next_tick(hc, &next)) return false;
    if (!holds_local(hc, next) || !holds_peer(hc, next)) return false;
    const uint32_t i = next & 0x7F;
    const uint32_t local = hc->local_digest[i];
    if (local == hc->peer_digest[i] && !hc->disagree[i]) return false;
    uint32_t peer = hc->peer_digest[i];
    // When the seats differ among themselves, the published digest may equal the local one. With
    // local A, seat 1 A and seat 2 B, this finds B, the lowest seat's digest that differs from
    // ours.
    if (hc->disagree[i]) {
        for (int s = 0; s < 8; ++s) {
            if (((hc->peer_mask >> s) & 1u) && hc->seat_digest[i][s] != local) {
                peer = hc->seat_digest[i][s];
                break;
            }
        }
    }
    if (out_tick) *out_tick = next;
    if (out_local) *out_local = local;
    if (out_peer) *out_peer = peer;
    return true;
}

// Moves confirm-through past ticks that were never reported by both sides, up to the highest later
// tick they agree on. It needs a first confirmed tick and refuses if both sides already hold the
// next one.
bool qnet_hc_heal_stale_gap(QNetHashConfirm* hc) {
    if (!hc || !hc->confirmed || hc->confirm_through == 0xFFFFFFFFu) return false;
    const uint32_t after = hc->confirm_through + 1;
    const bool local = holds_local(hc, after), peer = holds_peer(hc, after);
    if (local && peer) return false;
    bool found = false;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < 128; ++i) {
        if (!hc->local_have[i] || !hc->peer_have[i] || hc->local_tick[i] != hc->peer_tick[i]) continue;
        const uint32_t t = hc->local_tick[i];
        if (t <= hc->confirm_through) continue;
        // One later tick that differs forbids the jump, since healing would carry confirm-through
        // past a real mismatch.
        if (hc->local_digest[i] != hc->peer_digest[i] || hc->disagree[i]) return false;
        if (!found || t > highest) highest = t;
        found = true;
    }
    if (!found) return false;
    // A digest only one side holds is awaited while the other's may still come: each commit travels again
    // with the next four. A tick both sides reported well after it means the other side never committed
    // it (it played that tick while holding an episode's tip), and the record would stall for 128 ticks.
    if ((local || peer) && highest - after < kOneSidedMargin) return false;
    // With 10 confirmed and 11 held by one side, agreement at 18 is 7 past the gap and waits,
    // while 19 heals it. If neither side holds 11, no margin applies.
    hc->confirm_through = highest;
    return true;
}

void qnet_rb_quorum_reset(QNetRbQuorum* q, uint32_t seat_mask, uint32_t epoch) {
    if (!q) return;
    std::memset(q, 0, sizeof *q);
    q->seat_mask = seat_mask & 0xFFu;
    q->epoch = epoch;
}

// Refuses reports of another epoch or an unmasked seat. A repeat replaces the words, but a ready
// bit once set stays until the next reset.
bool qnet_rb_quorum_note(QNetRbQuorum* q, int seat, uint32_t epoch, const uint32_t* report, bool ready) {
    if (!q || epoch != q->epoch || seat < 0 || seat >= 8 || !((q->seat_mask >> seat) & 1u)) return false;
    for (int w = 0; w < 4; ++w) q->reports[seat][w] = report ? report[w] : 0;
    q->reported |= 1u << seat;
    if (ready) q->ready |= 1u << seat;
    return true;
}

// An empty seat mask counts as complete, and as all ready below.
bool qnet_rb_quorum_complete(const QNetRbQuorum* q) { return q && (q->seat_mask & ~q->reported) == 0; }
bool qnet_rb_quorum_all_ready(const QNetRbQuorum* q) { return q && (q->seat_mask & ~q->ready) == 0; }
uint32_t qnet_rb_quorum_missing(const QNetRbQuorum* q) { return q ? q->seat_mask & ~q->reported : 0; }
uint32_t qnet_rb_quorum_not_ready(const QNetRbQuorum* q) { return q ? q->seat_mask & ~q->ready : 0; }

// Condenses the reports so far into four words and returns true if all of them agree. On
// disagreement out_seat names a seat that differs from the lowest reporting one, taken from the
// first differing word.
bool qnet_rb_quorum_view(const QNetRbQuorum* q, const uint32_t* reference, uint32_t* out, int* out_seat) {
    if (out_seat) *out_seat = -1;
    if (!q || !out) return false;
    const uint32_t r = q->seat_mask & q->reported;
    if (r == 0) {
        std::memset(out, 0, 4 * sizeof *out);
        return false;
    }
    const int b = lowest_seat(r);
    int disagreeing = -1;
    for (int w = 0; w < 4 && disagreeing < 0; ++w)
        for (int s = 0; s < 8; ++s)
            if (((r >> s) & 1u) && q->reports[s][w] != q->reports[b][w]) {
                disagreeing = s;
                break;
            }
    for (int w = 0; w < 4; ++w) {
        if (!reference) {
            out[w] = q->reports[b][w];
            continue;
        }
        bool all_agree = true;
        int highest_off = -1;
        for (int s = 0; s < 8; ++s) {
            if (!((r >> s) & 1u)) continue;
            if (q->reports[s][w] != q->reports[b][w]) all_agree = false;
            if (q->reports[s][w] != reference[w]) highest_off = s;
        }
        // Where the seats differ, the highest seat that departs from the reference wins. Reports
        // of 5, 5 and 7 give 7 against reference 5, but 5 against reference 7.
        if (all_agree) out[w] = q->reports[b][w];
        else out[w] = highest_off >= 0 ? q->reports[highest_off][w] : q->reports[b][w];
    }
    if (out_seat) *out_seat = disagreeing;
    return disagreeing < 0;
}

// Clearing the lowest set bit leaves zero only for a single seat: 0x04 gives seat 2, while 0x06
// and 0 give -1.
int qnet_rb_quorum_sole_seat(uint32_t mask) {
    mask &= 0xFFu;
    if (mask == 0 || (mask & (mask - 1)) != 0) return -1;
    return lowest_seat(mask);
}
