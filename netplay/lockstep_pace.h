// The pace of a delay-sync match, judged every 2 s of play. Delay-sync runs at most a delay's worth of
// ticks per round trip, so a delay below the round trip plays the match slowly; a slow computer plays
// it slowly too, and a higher delay would only add lag. The two are told apart by what the ticks
// waited for: a computer that runs behind the game hardly waits for the other player's input. Each
// side tells the other how long it waited, so the side that waits on a slow computer knows it; with a
// peer that tells nothing, a round trip that holds the match shows in the link's measured trip.
#pragma once

#include <cstdint>

enum class LockstepPace : uint8_t {
    steady,     // 50 ticks/s or more
    outage,     // under 5 ticks/s: a long wait in the stretch, told as a wait for the other player
    link,       // slow, the ticks waiting on the other player's input for as long as the round trip says
    this_host,  // slow with little waiting: this computer runs behind the game
    peer_host,  // slow, waiting on a computer that hardly waited, or on a round trip too short to hold the match
};

// One stretch of play.
struct LockstepPaceStretch {
    uint32_t ticks;
    uint64_t span_ms;
    // How long the stretch's admissions waited for the other player's input.
    uint64_t waited_ms;
    int delay;
    // The link's measured round trip; 0 before it is measured.
    uint32_t round_trip_ms;
    // The same stretch as the other side told it: how long its clock ran and its admissions waited.
    // peer_span_ms 0: it told nothing.
    uint64_t peer_span_ms = 0;
    uint64_t peer_waited_ms = 0;
};

// The stretch's ticks per second.
int lockstep_pace_rate(const LockstepPaceStretch& s);
LockstepPace lockstep_pace_judge(const LockstepPaceStretch& s);
// The delay that lets a match at `rate` ticks/s with `delay` run at 60 ticks/s: a tick above the
// round trip the rate shows, at most 20.
int lockstep_pace_needed_delay(int delay, int rate);

// The moment of an admission the watch is given.
struct LockstepPaceSample {
    uint64_t now_ms;
    uint32_t tick;
    // Every admission wait of the match summed, in ms.
    uint64_t waited_ms;
    int delay;
    uint32_t round_trip_ms;
    // The other side's pace as it last told it (psx_netplay_peer_pace): its clock and its admissions'
    // wait so far, wrapping at 2^32.
    bool peer_told = false;
    uint32_t peer_clock_ms = 0, peer_waited_ms = 0;
};

// What the host is to tell after a stretch; all false / 0 when nothing.
struct LockstepPaceTold {
    LockstepPace pace;
    int rate;
    int delay;
    // The delay raised to (the automatic delay's request was taken).
    int raised_to;
    // "Slow connection" on screen; in the log too when `notice_logged`.
    bool notice;
    bool notice_logged;
    // This computer, or the other player's, runs behind the game: said once a match.
    bool this_host_line;
    bool peer_host_line;
};

struct LockstepPaceWatch {
    bool started = false;
    uint64_t start_ms = 0;
    uint32_t start_tick = 0;
    uint64_t start_waited_ms = 0;
    bool start_peer_told = false;
    uint32_t start_peer_clock_ms = 0, start_peer_waited_ms = 0;
    int link_stretches = 0, this_host_stretches = 0, peer_host_stretches = 0;
    bool notice_logged = false;
    uint64_t notice_logged_ms = 0;
    bool this_host_said = false, peer_host_said = false;
};

// A new match: nothing judged or said yet.
void lockstep_pace_reset(LockstepPaceWatch* w);
// Play that is not judged (rollback, a load, the link not up): the stretch starts again after it.
void lockstep_pace_pause(LockstepPaceWatch* w);
// An admission. Returns false until a stretch of 2 s ends; then fills *told. Two slow stretches of
// one cause in a row are told; with `delay_auto` a link's is answered by `request_delay` (true when
// the new delay was asked for) instead of the notice.
bool lockstep_pace_step(LockstepPaceWatch* w, const LockstepPaceSample& now, bool delay_auto,
                        bool (*request_delay)(int delay), LockstepPaceTold* told);
