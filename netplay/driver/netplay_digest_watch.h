// The watch over the two games' digests: ticks both machines played from real inputs only must give the
// same digest. A difference there is no misprediction waiting for its correction: it is said, and a
// match whose games stay different ends. Emulation thread only.
#pragma once

#include <cstdint>

struct NpDigestWatch {
    uint32_t local_tick[128], local_digest[128], peer_tick[128], peer_digest[128];
    uint8_t local_have[128], peer_have[128];
    bool differs, said, ended;
    // A load cut the timeline a difference was seen on: the next compare after the cut decides.
    bool recheck;
    uint32_t cut;
    uint32_t tick, local, peer;
    uint64_t since_ms;
    uint32_t peer_top;
    uint8_t peer_top_set;
    // A repair of the difference began: it is said at once, whatever stood or was cut.
    bool repair;
    // The difference is the peer's, told by its correction before this side compared those ticks.
    bool told;
    // The last difference said; the same one seen again (a replayed tick against a commit the peer
    // sent before it was put back) is not said twice.
    bool repeat, last_set;
    uint32_t last_tick, last_local, last_peer;
};
enum NpDigestVerdict : int { np_dw_quiet, np_dw_say, np_dw_healed, np_dw_end };

void np_dw_reset(NpDigestWatch* w);
// A commit of a tick; final: every seat's input of the tick was real, or a prediction the real input
// matched. A commit that is not final takes the place of an earlier final one with another digest (a
// replay may play the tick again).
void np_dw_note(NpDigestWatch* w, bool peer, uint32_t tick, uint32_t digest, bool final, uint64_t now_ms);
// A side's timeline after tick was cut off by a load (peer: that side's): its commits after it are
// forgotten, and a difference seen after it waits for the next compare instead of being said.
void np_dw_cut_after(NpDigestWatch* w, bool peer, uint32_t tick);
// A correction loads tick load to repair a difference from tick mismatch on (this side begins it, or
// follows the peer's): a difference it cuts that starts at or after mismatch is said at once. One that
// starts before mismatch is no part of it: the corrected input came later. True when such a
// difference stands (said already or now).
bool np_dw_repair(NpDigestWatch* w, uint32_t load, uint32_t mismatch);
// The peer's correction repairs a difference it saw from tick on: one this side has not seen yet is
// said at once, so the repair cannot hide it from this side's player.
void np_dw_told(NpDigestWatch* w, uint32_t tick, uint64_t now_ms);
// What to do now: say a difference that stood say_ms or that a repair began for, end a match whose
// difference stood end_ms, tell that a said difference healed. Each verdict comes once per difference.
NpDigestVerdict np_dw_check(NpDigestWatch* w, uint64_t now_ms, uint32_t say_ms, uint32_t end_ms);
