// The fall-backs a match is told of: the sentence each one shows the player, and the ones this
// match has shown (the debug server lists them).
#include <cstdio>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/netplay_session.h"

namespace {

// Turns the fall-backs queued by the network layer into sentences and remembers those shown in the
// current match. Arming stores the match's facts and empties the list; each take then pulls queued
// events until one has a sentence for this match, records it and hands it out. Ending empties both
// the list and the queue. All of it shares file-level state, so arm before taking.
constexpr int kToldMax = 8;
constexpr size_t kSentenceMax = 160;

NetplayFallbackMatch s_match;
// Only rows below s_told_count are valid; resetting the count leaves old text in place.
char s_told[kToldMax][kSentenceMax];
int s_told_count = 0;

}  // namespace

// Null means there is nothing to tell: no buffer, an unknown kind, or a fall-back that doesn't
// matter to this match.
const char* netplay_fallback_sentence(QNetFallback kind, int value, const NetplayFallbackMatch& match, char* buf,
                                      size_t size) {
    if (!buf || !size) return nullptr;
    buf[0] = 0;
    switch (kind) {
    case QNetFallback::relay_link:
        std::snprintf(buf, size, "Connected through a relay server: the direct link could not be made.");
        break;
    case QNetFallback::stun_address_kept:
        // Only a match the guests dial at the host's advertised address goes where STUN pointed.
        if (!match.guests_dial_host) return nullptr;
        std::snprintf(buf, size,
                      "Your public address could not be found: players outside your network may not reach you.");
        break;
    case QNetFallback::host_probe_unanswered:
        if (!match.server_relay) return nullptr;
        std::snprintf(buf, size, "Playing through the lobby server's relay: the host did not answer directly.");
        break;
    case QNetFallback::latency_probe_unanswered:
        std::snprintf(buf, size, "The latency check got no answer: this match was found without it.");
        break;
    case QNetFallback::seats_forced:
        std::snprintf(buf, size, "Matches are two-player in this build: %d players were asked for, 2 play.", value);
        break;
    case QNetFallback::rollback_delay_floor:
        std::snprintf(buf, size, "Input delay set to %d frames: rollback plays with at least %d.", value, value);
        break;
    case QNetFallback::delay_sync_forced:
        std::snprintf(buf, size, "Playing without rollback: this game's netplay profile does not allow it.");
        break;
    default: return nullptr;
    }
    return buf;
}

// Leaves the queue alone, so fall-backs queued before arming can still be told.
void np_fallback_notices_arm(const NetplayFallbackMatch& match) {
    s_match = match;
    s_told_count = 0;
}

void np_fallback_notices_end() {
    s_told_count = 0;
    qnet_fallback_clear();
}

// Hands out one notice per call. Outside an active match it returns before touching the queue.
int psx_netplay_take_fallback_notice(char* out, size_t size) {
    if (!out || !size || !psx_netplay_active()) return 0;
    QNetFallback kind{};
    int value = 0;
    while (qnet_fallback_take(&kind, &value)) {
        char sentence[kSentenceMax];
        // An event without a sentence is already off the queue here, so it is dropped for good.
        if (!netplay_fallback_sentence(kind, value, s_match, sentence, sizeof sentence)) continue;
        // A ninth notice still reaches the player but is not listed.
        if (s_told_count < kToldMax) std::snprintf(s_told[s_told_count++], kSentenceMax, "%s", sentence);
        std::snprintf(out, size, "%s", sentence);
        return 1;
    }
    return 0;
}

int np_fallback_notice_count() { return s_told_count; }

// The pointer refers to a shared row that a later match may overwrite, so don't keep it.
const char* np_fallback_notice(int index) {
    return index >= 0 && index < s_told_count ? s_told[index] : nullptr;
}
