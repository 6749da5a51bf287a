// The watch over the two games' digests: compares the final commits of both machines tick by tick.
#include "netplay/driver/netplay_digest_watch.h"

#include <cstring>

namespace {

void set_difference(NpDigestWatch* w, uint32_t tick, uint32_t local, uint32_t peer) {
    w->tick = tick;
    w->local = local;
    w->peer = peer;
    // The same tick with both digests equal to those last said; np_dw_check then does not say it
    // again.
    w->repeat = w->last_set && w->last_tick == tick && w->last_local == local && w->last_peer == peer;
}

// Slots are shared by ticks 128 apart (172 and 300 both use slot 44), so the stored tick must
// match too, and both sides must hold a final commit. Ticks are compared through a signed
// difference, which survives the counter's wrap.
void compare(NpDigestWatch* w, uint32_t tick, uint64_t now_ms) {
    const uint32_t i = tick & 0x7F;
    if (!w->local_have[i] || !w->peer_have[i] || w->local_tick[i] != tick || w->peer_tick[i] != tick) return;
    const uint32_t local = w->local_digest[i], peer = w->peer_digest[i];
    // The first comparable tick after the cut settles the matter alone. If it still differs,
    // since_ms is kept, so the time towards ending the match runs on.
    if (w->differs && w->recheck && int32_t(tick - w->cut) > 0) {
        w->recheck = false;
        if (local == peer) {
            w->differs = false;
            return;
        }
        set_difference(w, tick, local, peer);
        return;
    }
    if (local == peer) {
        // A later tick that agrees again is a repaired difference.
        if (w->differs && int32_t(tick - w->tick) >= 0) w->differs = false;
        return;
    }
    // The record keeps the earliest differing tick. An earlier one found late moves it back
    // without restarting the clock.
    if (w->differs && int32_t(tick - w->tick) >= 0) return;
    if (!w->differs) {
        w->since_ms = now_ms;
        w->said = w->ended = w->repair = w->told = false;
    }
    w->differs = true;
    set_difference(w, tick, local, peer);
}

}  // namespace

void np_dw_reset(NpDigestWatch* w) { std::memset(static_cast<void*>(w), 0, sizeof *w); }

void np_dw_note(NpDigestWatch* w, bool peer, uint32_t tick, uint32_t digest, bool final, uint64_t now_ms) {
    // A peer's commit further behind its newest than a resent copy the link delayed: the peer replays
    // from a load.
    constexpr int32_t kReorder = 12;
    if (peer) {
        // With the newest at 500, tick 495 is a late copy and changes nothing here. Tick 480 is 20
        // behind: the peer's commits after 479 are dropped and the newest becomes 480.
        const int32_t behind = int32_t(w->peer_top - tick);
        if (w->peer_top_set && behind > kReorder) np_dw_cut_after(w, true, tick - 1);
        if (!w->peer_top_set || behind < 0 || behind > kReorder) w->peer_top = tick;
        w->peer_top_set = 1;
    }
    const uint32_t i = tick & 0x7F;
    uint32_t* ticks = peer ? w->peer_tick : w->local_tick;
    uint32_t* digests = peer ? w->peer_digest : w->local_digest;
    uint8_t* have = peer ? w->peer_have : w->local_have;
    // A copy sent before the tick was known final and delivered after the final one says the same state.
    if (!final && have[i] && ticks[i] == tick && digests[i] == digest) return;
    ticks[i] = tick;
    digests[i] = digest;
    // A commit that is not final is stored but marked absent, so it is not compared until a final
    // one arrives.
    have[i] = final ? 1 : 0;
    if (final) compare(w, tick, now_ms);
}

void np_dw_cut_after(NpDigestWatch* w, bool peer, uint32_t tick) {
    const uint32_t* ticks = peer ? w->peer_tick : w->local_tick;
    uint8_t* have = peer ? w->peer_have : w->local_have;
    for (int i = 0; i < 128; ++i)
        if (have[i] && int32_t(ticks[i] - tick) > 0) have[i] = 0;
    // Of several cuts before the recheck, the earliest is kept.
    if (w->differs && int32_t(w->tick - tick) > 0 && (!w->recheck || int32_t(tick - w->cut) < 0)) {
        w->recheck = true;
        w->cut = tick;
    }
}

bool np_dw_repair(NpDigestWatch* w, uint32_t load, uint32_t mismatch) {
    // With load 90 and mismatch 95, a difference at 97 belongs to this repair; one at 93 started
    // too early, and one at 90 is not replayed.
    if (!w->differs || w->repeat || int32_t(w->tick - load) <= 0 || int32_t(w->tick - mismatch) < 0) return false;
    if (!w->said) w->repair = true;
    return true;
}

void np_dw_told(NpDigestWatch* w, uint32_t tick, uint64_t now_ms) {
    if (w->differs) return;
    const uint32_t i = tick & 0x7F;
    const bool have = w->local_have[i] && w->local_tick[i] == tick;
    w->differs = w->repair = w->told = true;
    w->said = w->ended = w->recheck = false;
    w->since_ms = now_ms;
    // The peer's digest is not known here, so 0 stands in for it, as it does for a local commit
    // that has left the ring.
    set_difference(w, tick, have ? w->local_digest[i] : 0, 0);
}

NpDigestVerdict np_dw_check(NpDigestWatch* w, uint64_t now_ms, uint32_t say_ms, uint32_t end_ms) {
    // An undecided recheck holds back the end verdict as well, unless a repair has begun.
    if (w->differs && w->recheck && !w->repair) return np_dw_quiet;
    if (!w->differs) {
        if (!w->said) return np_dw_quiet;
        w->said = false;
        return np_dw_healed;
    }
    const uint64_t stood = now_ms - w->since_ms;
    // Tested before saying, so when both are due the end comes first. A repeated difference is not
    // said, but it can still end the match.
    if (!w->ended && stood >= end_ms) {
        w->ended = true;
        return np_dw_end;
    }
    if (!w->said && !w->repeat && (w->repair || stood >= say_ms)) {
        w->said = true;
        w->last_set = true;
        w->last_tick = w->tick;
        w->last_local = w->local;
        w->last_peer = w->peer;
        return np_dw_say;
    }
    return np_dw_quiet;
}
