// The resync of a difference no realign can reach: the host takes its game into memory and sends it
// through the coordinated load's barrier; both machines load it and play on from its first tick.
#include <cstdlib>
#include <cstring>

#include "netplay/driver/netplay_rb_episode_internal.h"
#include "platform/log.h"

using namespace rb_episode;

namespace {

// A realign refused this many times in a row for one difference cannot repair it; nor can one whose
// difference still stands this long after it was seen (the match would end at 3 s).
constexpr uint32_t kRefusedRealigns = 6;
constexpr uint64_t kRealignGraceMs = 1500;

enum Phase : int { kIdle, kCapture, kCaptureAsked, kLoading };

struct Resync {
    Phase phase = kIdle;
    uint32_t first = 0, taken_at = 0;
    uint8_t* blob = nullptr;
    uint32_t size = 0;
};
Resync s_rs;
// The resyncs this program's matches went on from, on either machine.
uint32_t s_resynced = 0;

void drop_blob() {
    std::free(s_rs.blob);
    s_rs.blob = nullptr;
    s_rs.size = 0;
}

// Tests only: PSX_NET_TEST_FAR_DIFFERENCES=1 counts every difference the digests show as found beyond
// the kept window.
bool far_always() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_NET_TEST_FAR_DIFFERENCES");
        return v && v[0] == '1';
    }();
    return on;
}

bool coordinated_load_runs() {
    return g_np.barrier_state >= NP_BARRIER_LOAD_PROBE && g_np.barrier_state <= NP_BARRIER_LOAD_READY;
}

void fail(const char* why) {
    logf("rb resync FAILED (difference from sim=%u) \xE2\x80\x94 %s", s_rs.first, why);
    drop_blob();
    s_rs.phase = kIdle;
    np_note_unrepairable("the host's game could not be sent to the other machine", s_rs.first);
}

// The capture is taken on live play, between corrections: a replay in progress would be cut short.
void ask_capture() {
    if (active() || psx_netplay_rb_load_pending() || savestate_pending()) return;
    if (!savestate_request_anchor_protocol()) return fail("save states are unavailable in this game");
    s_rs.phase = kCaptureAsked;
}

void probe_guest() {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    const int got = savestate_take_anchor(&bytes, &size);
    if (got == 0) return;
    if (got < 0 || !bytes || !size) return fail("its state could not be taken (no safe point)");
    s_rs.blob = bytes;
    s_rs.size = uint32_t(size);
    s_rs.taken_at = sim_tick();
    if (qnet_session_state_probe(session(), 1, uint8_t(kNpResyncSlot), s_rs.size, qnet_checksum(bytes, size)) != 0)
        return fail("the probe could not be sent");
    g_np.barrier_state = NP_BARRIER_LOAD_PROBE;
    g_np.barrier_slot = kNpResyncSlot;
    g_np.load_peer_wait = 0;
    g_np.load_apply_failed = 0;
    s_rs.phase = kLoading;
    logf("rb resync: the host's game taken at sim=%u (%u bytes) goes to the other machine", s_rs.taken_at, s_rs.size);
}

}  // namespace

NpRepair np_rb_repair_for(const NpDifference& d) {
    if (d.refusals >= kRefusedRealigns) return np_repair_resync;
    // Digests that differ on predicted ticks may be a misprediction whose correction is on its way.
    if (!d.said) return np_repair_realign;
    // A difference that outlived its realigns lies where no snapshot of this side repairs it.
    if (d.stood_ms >= kRealignGraceMs) return np_repair_resync;
    // A realign loads a snapshot from before the first tick that differs and plays on from there.
    const uint32_t load = d.first ? d.first - 1 : 0;
    return uint64_t(load) + kMaxRealignDepth >= d.newest ? np_repair_realign : np_repair_resync;
}

bool np_rb_resync_wanted(NpDifference d) {
    if (!e.rb || !session() || g_np.local_slot != 0) return false;
    d.newest = far_always() ? kNone : newest_tick();
    return np_rb_repair_for(d) == np_repair_resync;
}

bool np_rb_realign_reaches(uint32_t first) {
    if (far_always()) return false;
    return !session() || within_reach(first ? first - 1 : 0);
}

int np_rb_resync_begin(uint32_t first) {
    if (s_rs.phase != kIdle) return 1;
    if (!session() || g_np.local_slot != 0 || g_np.barrier_state != NP_BARRIER_NONE || !g_np.gameplay_open ||
        qnet_session_state_busy(session()))
        return 0;
    s_rs = Resync{};
    s_rs.first = first;
    s_rs.phase = kCapture;
    const uint32_t newest = newest_tick();
    logf(
        "rb resync begin: the games differ from sim=%u, %u ticks behind the newest (a realign reaches %u) "
        "\xE2\x80\x94 the host sends its game",
        first, newest > first ? newest - first : 0, kMaxRealignDepth);
    return 1;
}

bool np_rb_resync_running() { return s_rs.phase != kIdle; }

int psx_netplay_rb_resync_state(uint32_t* done) {
    if (done) *done = s_resynced;
    return s_rs.phase != kIdle || (coordinated_load_runs() && g_np.barrier_slot == kNpResyncSlot) ? 1 : 0;
}

bool np_games_being_replaced() { return s_rs.phase != kIdle || coordinated_load_runs(); }

const uint8_t* np_rb_resync_blob(uint32_t* size) {
    if (size) *size = s_rs.blob ? s_rs.size : 0;
    return s_rs.blob;
}

void np_rb_resync_step() {
    switch (s_rs.phase) {
    case kIdle: break;
    case kCapture: ask_capture(); break;
    case kCaptureAsked: probe_guest(); break;
    case kLoading:
        // The barrier ended without its load (a failed probe or transfer).
        if (!coordinated_load_runs() && g_np.barrier_slot == kNpResyncSlot)
            fail("the barrier stopped before the load");
        break;
    }
}

void np_rb_resync_loaded(bool ok) {
    if (!ok) return fail("its state could not be loaded");
    drop_blob();
    ++s_resynced;
    if (g_np.local_slot == 0)
        logf("rb resynced: both games go on from the host's game of sim=%u (difference from sim=%u)", s_rs.taken_at,
             s_rs.first);
    else
        logf("rb resynced: both games go on from the host's game");
    s_rs = Resync{};
}

void np_rb_resync_reset() {
    drop_blob();
    s_rs = Resync{};
}
