// Before the first tick the seats agree on one profile: the highest capability level every
// participant supports and a hash over everything, each confirming the others reached the same.
#include <cstring>

#include "netplay/qnet/qnet_session_internal.h"

namespace {

// Final for this agreement: status then reports -1, block stays true, and both the driver and the
// receiver return early.
void fail(QNetSession* s) { s->profiles.failed = 1; }

// An FNV-1a step over the four bytes, lowest first, so seats with different byte orders get the
// same hash.
void feed32(uint32_t* h, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        *h ^= uint8_t(v >> (8 * i));
        *h *= 0x01000193u;
    }
}

uint32_t bit(int seat) { return 1u << seat; }

// Does nothing until the profiles of all participants are in, and chooses only once. It is called
// after each new profile, so the last one to arrive triggers the choice.
void try_choice(QNetSession* s) {
    QNetProfileAgreement& a = s->profiles;
    if (a.chosen || a.failed || (a.received & a.participants) != a.participants) return;
    uint32_t caps = 0xFFFFFFFFu;
    for (int seat = 0; seat < 8; ++seat)
        if (a.participants & bit(seat)) caps &= a.profiles[seat].capabilities;
    // Bit 0 is the level all must have. With masks 1011 and 0111 the common bits are 0011 and the
    // level is 1; with bit 0 alone it is 0.
    if (!(caps & 1u)) return fail(s);
    uint32_t level = 0;
    if (caps & 0x80000000u) {
        level = 31;
    } else {
        for (int b = 30; b >= 1; --b)
            if ((caps >> b) & 1u) {
                level = uint32_t(b);
                break;
            }
    }
    // Order matters: seats are fed by rising number, not by arrival, so each seat hashes the same
    // sequence. Any change here must reach all peers, or their hashes differ and the agreement
    // fails.
    uint32_t h = 0x811C9DC5u;
    feed32(&h, a.set_id);
    feed32(&h, s->config.seats);
    feed32(&h, a.participants);
    for (int seat = 0; seat < 8; ++seat) {
        if (!(a.participants & bit(seat))) continue;
        feed32(&h, uint32_t(seat));
        const QNetSessionProfile& p = a.profiles[seat];
        feed32(&h, p.profile_a);
        feed32(&h, p.profile_b);
        feed32(&h, p.capabilities);
        feed32(&h, p.profile_c);
    }
    feed32(&h, level);
    a.level = level;
    a.hash = h;
    a.chosen = 1;
    // The local seat needs no message from itself, so its own bit is set in both masks from the
    // start.
    a.agreed = a.confirmed = bit(s->config.local_slot);
    a.dirty = 1;
}

}  // namespace

// Returns -1 when refused, and that includes a second call while an agreement is active. profile_c
// must be at most 255 because it travels in one byte.
int qnet_session_profiles_begin(QNetSession* s, uint32_t set_id, const QNetSessionProfile* profile) {
    if (!s || set_id == 0 || !profile || !(profile->capabilities & 1u) || profile->profile_c > 255) return -1;
    if (s->observer || s->profiles.active || s->config.local_slot >= 8) return -1;
    if (!qnet_session_seat_occupied(s, s->config.local_slot)) return -1;
    if (s->state != QNET_STATE_CONNECTING || s->sim_tick != 0) return -1;
    QNetProfileAgreement& a = s->profiles;
    std::memset(&a, 0, sizeof a);
    a.active = 1;
    a.set_id = set_id;
    // The participants are fixed here; a seat occupied later is not waited for.
    for (int seat = 0; seat < s->config.seats && seat < 8; ++seat)
        if (qnet_session_seat_occupied(s, seat)) a.participants |= bit(seat);
    a.profiles[s->config.local_slot] = *profile;
    a.received = bit(s->config.local_slot);
    a.dirty = 1;
    // With the local seat as the only participant the choice is made and agreed at once.
    try_choice(s);
    return 0;
}

// Returns -1 for none or failed, 0 while pending and 1 when all participants agree; the outputs
// are written only with 1.
int qnet_session_profiles_status(QNetSession* s, uint32_t* level, uint32_t* hash) {
    if (!s || !s->profiles.active || s->profiles.failed) return -1;
    const QNetProfileAgreement& a = s->profiles;
    if (!a.chosen || (a.agreed & a.participants) != a.participants) return 0;
    if (level) *level = a.level;
    if (hash) *hash = a.hash;
    return 1;
}

int qnet_session_profiles_peer(QNetSession* s, int seat, QNetSessionProfile* profile) {
    if (!s || !s->profiles.active || seat < 0 || seat >= 8 || !(s->profiles.received & bit(seat))) return 0;
    if (profile) *profile = s->profiles.profiles[seat];
    return 1;
}

// True while an active agreement is unfinished or has failed. Without one nothing is held back.
bool qnet_session_profiles_block(const QNetSession* s) {
    if (!s->profiles.active) return false;
    return s->profiles.failed || !s->profiles.chosen ||
           (s->profiles.agreed & s->profiles.participants) != s->profiles.participants;
}

void qnet_session_drive_profiles(QNetSession* s) {
    QNetProfileAgreement& a = s->profiles;
    if (s->state != QNET_STATE_RUNNING || !a.active || a.failed) return;
    const uint64_t now = qnet_session_now(s);
    // Repeats every 100 ms until each participant's mask has shown the local seat. Agreeing
    // locally is not enough to stop, since the others may still lack this seat's message.
    const bool resend = a.confirmed != a.participants && (!a.sent || now - a.send_ms >= 100);
    if (!a.dirty && !resend) return;
    const QNetSessionProfile& own = a.profiles[s->config.local_slot];
    qnet_session_send_rb_sync(s, a.set_id, own.profile_a, own.profile_b, own.capabilities, uint8_t(own.profile_c), 7, 0);
    // Sent after the profile, because a receiver ignores a choice until it has all profiles and
    // has chosen itself.
    if (a.chosen) qnet_session_send_rb_sync(s, a.set_id, a.level, a.hash, a.agreed, 0, 8, 0);
    a.dirty = 0;
    a.sent = 1;
    a.send_ms = now;
}

void qnet_session_on_profile_sync(QNetSession* s, const QNetDecoded* d) {
    QNetProfileAgreement& a = s->profiles;
    if (!a.active || a.failed) return;
    const int from = d->sender;
    if (from >= s->config.seats || from >= 8 || from == s->config.local_slot || !(a.participants & bit(from))) return;
    // A different set id or a nonzero flag fails the agreement for good; it is not just a dropped
    // message.
    if (d->rb_epoch != a.set_id || d->flag != 0) return fail(s);
    if (d->kind == 7) {
        const QNetSessionProfile p{d->value[0], d->value[1], d->value[2], d->seat};
        if (!(p.capabilities & 1u)) return fail(s);
        // Repeats are normal because of the resending, but a seat may not change its profile after
        // the first one.
        if (a.received & bit(from)) {
            if (std::memcmp(&a.profiles[from], &p, sizeof p) != 0) return fail(s);
            return;
        }
        a.profiles[from] = p;
        a.received |= bit(from);
        try_choice(s);
        return;
    }
    // A choice that comes too early is dropped without failing; a later repeat can bring it again.
    if ((a.received & a.participants) != a.participants || !a.chosen) return;
    const uint32_t their_agreed = d->value[2];
    // Level and hash must equal the local ones, and the sender's mask must hold its own bit and no
    // seat outside the participants.
    if (d->value[0] != a.level || d->value[1] != a.hash || d->seat != 0 || !(their_agreed & bit(from)) ||
        (their_agreed & ~a.participants))
        return fail(s);
    if (!(a.agreed & bit(from))) {
        // Marks the new mask for sending on the next drive, without waiting for the 100 ms.
        a.agreed |= bit(from);
        a.dirty = 1;
    }
    // With two seats, seat 0 holds mask 01 and gets 10 from seat 1, making its own 11. Once seat 1
    // sends 11, seat 0 is confirmed and stops repeating.
    if (their_agreed & bit(s->config.local_slot)) a.confirmed |= bit(from);
}
