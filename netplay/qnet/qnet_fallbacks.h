// The fall-backs the netplay layers take that change what the players get: a relay instead of the
// direct link, an address kept when STUN did not answer, a probe that got no answer, a setting that
// cannot be had. The layer that falls back notes it (any thread); the front end takes each note once
// and tells the player. A kind is noted once until the notes are cleared.
#pragma once

#include <cstdint>

enum class QNetFallback : uint8_t {
    relay_link,             // the direct ICE link could not be made: the match's link is the TURN relay
    stun_address_kept,      // the host's public address was not found: it advertises the one it had
    host_probe_unanswered,  // a guest's check of the host's advertised address got no answer
    latency_probe_unanswered,  // automatch's latency probe timed out: queued without an estimate
    seats_forced,           // a seat count other than two was asked for (value: the count asked)
    rollback_delay_floor,   // a rollback delay below its floor (value: the delay played)
    delay_sync_forced,      // rollback was asked for and the game's netplay profile does not allow it
};

void qnet_fallback_note(QNetFallback kind, int value = 0);
// The oldest note not taken yet; false when none is left.
bool qnet_fallback_take(QNetFallback* kind, int* value);
// Forgets every note, taken or not (a match ended, a room was left).
void qnet_fallback_clear();
