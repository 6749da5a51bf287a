// Agreement records of the rollback core: per-tick digest confirmation against the peers, and one
// 16-byte report per seat for an episode. Fixed size, no allocation; the meaning of the digests and
// report words belongs to the callers.
#pragma once

#include <cstdint>

// The arrays are rings indexed by the low 7 bits of the tick. A slot counts only if its have flag
// is set and its stored tick matches, so a digest is lost once a tick 128 later is noted.
struct QNetHashConfirm {
    uint32_t local_tick[128];
    uint32_t local_digest[128];
    uint8_t local_have[128];
    uint32_t peer_tick[128];
    uint32_t peer_digest[128];
    uint8_t peer_have[128];
    // Has a meaning only while confirmed is nonzero.
    uint32_t confirm_through;
    uint8_t confirmed;
    // Seats 0 to 7 that must report a tick; 0 means a single peer whose digests count at once.
    // Resets keep it.
    uint32_t peer_mask;
    // The tick for which the slot is gathering seat digests, with reported as the bit mask of
    // seats heard.
    uint32_t collect_tick[128];
    uint8_t reported[128];
    // Set when the masked seats reported different digests for the tick, which blocks its
    // confirmation.
    uint8_t disagree[128];
    uint32_t seat_digest[128][8];
};

// seat_mask, reported and ready hold one bit per seat. Start it with qnet_rb_quorum_reset, as
// reports for another epoch are refused.
struct QNetRbQuorum {
    uint32_t seat_mask;
    uint32_t epoch;
    uint32_t reported;
    uint32_t ready;
    uint32_t reports[8][4];
};

void qnet_hc_reset(QNetHashConfirm* hc);
void qnet_hc_prime_after(QNetHashConfirm* hc, uint32_t tick);
void qnet_hc_set_peer_mask(QNetHashConfirm* hc, uint32_t mask);
uint32_t qnet_hc_peer_mask(const QNetHashConfirm* hc);
void qnet_hc_note_local(QNetHashConfirm* hc, uint32_t tick, uint32_t digest);
void qnet_hc_note_peer(QNetHashConfirm* hc, uint32_t tick, uint32_t digest);
// Returns the record it was given, null included, whether or not the digest was accepted.
QNetHashConfirm* qnet_hc_note_peer_from(QNetHashConfirm* hc, int seat, uint32_t tick, uint32_t digest);
uint32_t qnet_hc_resolved_through(const QNetHashConfirm* hc);
bool qnet_hc_confirm_through(const QNetHashConfirm* hc, uint32_t tick);
bool qnet_hc_local_digest(const QNetHashConfirm* hc, uint32_t tick, uint32_t* out);
bool qnet_hc_peer_digest(const QNetHashConfirm* hc, uint32_t tick, uint32_t* out);
bool qnet_hc_peek_mismatch(const QNetHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer);
bool qnet_hc_heal_stale_gap(QNetHashConfirm* hc);

void qnet_rb_quorum_reset(QNetRbQuorum* q, uint32_t seat_mask, uint32_t epoch);
bool qnet_rb_quorum_note(QNetRbQuorum* q, int seat, uint32_t epoch, const uint32_t* report, bool ready);
bool qnet_rb_quorum_complete(const QNetRbQuorum* q);
bool qnet_rb_quorum_all_ready(const QNetRbQuorum* q);
uint32_t qnet_rb_quorum_missing(const QNetRbQuorum* q);
uint32_t qnet_rb_quorum_not_ready(const QNetRbQuorum* q);
bool qnet_rb_quorum_view(const QNetRbQuorum* q, const uint32_t* reference, uint32_t* out, int* out_seat);
int qnet_rb_quorum_sole_seat(uint32_t mask);
