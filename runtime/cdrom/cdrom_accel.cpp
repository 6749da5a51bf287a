// Load acceleration: the speed divisors and instant mode, warm routes served at their own rate,
// the stall that keeps a fast drive behind a slow consumer, the post-load boost, the load
// predicates and the per-frame turbo gate.
#include <cstdio>
#include <cstring>

#include "psx/cdrom.h"
#include "psx/debug_hooks.h"
#include "psx/device_table.h"
#include "psx/switches.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

// Puts the matcher back to idle. It is otherwise armed (an arm address was seen and a first entry
// is awaited) or active (following one route's list). Registered routes and the counters stay, so
// statistics add up across routes; -1 stands for no address or index.
void warm_route_clear_matcher() {
    CdromController& c = cdrom_ctl();
    c.s_warm_route_armed = 0;
    c.s_warm_route_armed_lba = -1;
    c.s_warm_route_active = 0;
    c.s_warm_route_active_index = -1;
    c.s_warm_route_next = 0;
    c.s_warm_route_last_lba = -1;
}

// Called by the Setloc command with each new target. With a route armed at 100 and entries 200 and
// 300, Setloc 100 arms, 200 makes the route active, 300 advances it, and a later 400 counts a
// mismatch and returns the matcher to idle.
void warm_route_on_setloc(int32_t t) {
    CdromController& c = cdrom_ctl();
    if (!c.s_warm_route_configured || !c.s_warm_route_enabled) return;
    for (int i = 0; i < c.s_warm_routes_count; ++i)
        if (c.s_warm_routes[i].arm_lba == t) {
            // Arm addresses are tested before anything else, so one restarts matching even in the
            // middle of an active route, without counting a mismatch.
            warm_route_clear_matcher();
            c.s_warm_route_armed = 1;
            c.s_warm_route_armed_lba = t;
            c.s_warm_route_last_lba = t;
            return;
        }
    if (c.s_warm_route_active) {
        // A repeated Setloc to the current target changes nothing, so a retried read keeps its
        // route.
        if (t == c.s_warm_route_last_lba) return;
        const CdWarmRoute* r = c.s_warm_route_active_index >= 0 && c.s_warm_route_active_index < c.s_warm_routes_count
                                   ? &c.s_warm_routes[c.s_warm_route_active_index]
                                   : nullptr;
        if (r && c.s_warm_route_next < r->entry_count && r->lbas[c.s_warm_route_next] == t) {
            c.s_warm_route_last_lba = t;
            c.s_warm_route_next++;
            return;
        }
        // A route that has used up its entries also ends here: nothing is left to match, so the
        // next different target counts as a mismatch and drops the warm rate.
        c.s_warm_route_mismatches++;
        warm_route_clear_matcher();
        return;
    }
    if (!c.s_warm_route_armed) return;
    // The armed state keeps the address, not an index, because several routes may share it. The
    // first entry then tells them apart, and the earliest registered route wins if that is equal
    // too.
    for (int i = 0; i < c.s_warm_routes_count; ++i)
        if (c.s_warm_routes[i].arm_lba == c.s_warm_route_armed_lba && c.s_warm_routes[i].lbas[0] == t) {
            c.s_warm_route_active_index = i;
            c.s_warm_route_matches++;
            c.s_warm_route_armed = 0;
            c.s_warm_route_armed_lba = -1;
            c.s_warm_route_active = 1;
            c.s_warm_route_next = 1;
            c.s_warm_route_last_lba = t;
            return;
        }
    c.s_warm_route_mismatches++;
    c.s_warm_route_armed = 0;
    c.s_warm_route_armed_lba = -1;
}

// Registration clamps rates to 1..4096 and the fallback is 32, so read_pace can divide by the
// result.
int32_t warm_route_rate() {
    const CdromController& c = cdrom_ctl();
    if (c.s_warm_route_active_index >= 0 && c.s_warm_route_active_index < c.s_warm_routes_count)
        return c.s_warm_routes[c.s_warm_route_active_index].rate;
    return 32;
}

// Sector pacing of a read: real time for XA and filtered streams, a warm route's own rate, else scaled.
uint32_t read_pace(uint32_t period) {
    const CdromController& c = cdrom_ctl();
    if (cdrom_xa_active() || (c.mode_reg & 0x48)) return period;
    if (c.s_warm_route_active) {
        // A higher rate means fewer cycles per sector: rate 32 gives 564480 / 32 = 17640, unless
        // kScaleFloor is higher.
        const uint32_t r = 564480u / uint32_t(warm_route_rate());
        return r < kScaleFloor ? kScaleFloor : r;
    }
    return scaled(period);
}

// An unacknowledged interrupt does not count as busy while the CD DMA is running, but a data-ready
// still waiting to be presented counts in either case.
bool consumer_busy() {
    const CdromController& c = cdrom_ctl();
    return c.pending_dataready || (c.irq_flag && !g_psx_devices.dma_cdrom_transfer_active());
}

// Holds the accelerated pump back while the guest has not taken the previous sector.
bool accel_consumer_wait(uint32_t elapsed) {
    CdromController& c = cdrom_ctl();
    if (cdrom_xa_active() || (c.mode_reg & 0x48)) return false;
    // Warm routes wait as long as the consumer is busy. The ordinary acceleration below gives up
    // after a bounded time.
    if (c.s_warm_route_active) {
        if (!consumer_busy()) return false;
        c.s_warm_route_consumer_waits++;
        c.s_warm_route_consumer_wait_cycles += elapsed;
        return true;
    }
    if (c.g_disc_speed_divisor == 1 || (c.mode_reg & 0x20)) return false;
    const int32_t period = int32_t((c.mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle);
    // The accumulated wait is limited to about one unaccelerated sector period. The test comes
    // before the addition, so the last step may overshoot: with a period of 100 and steps of 60,
    // two steps wait and the third, at 120, goes on.
    if (!consumer_busy() || c.s_accel_block_accum >= period) return false;
    c.s_accel_block_accum += int32_t(elapsed);
    CdromLoadStats& st = cdrom_stats();
    st.s_accel_consumer_waits++;
    st.s_accel_consumer_wait_cycles += elapsed;
    return true;
}

// A delivered data sector: statistics of bursts and warm routes.
void note_delivered_sector() {
    burst_note_sector();
    CdromController& c = cdrom_ctl();
    if (c.s_warm_route_active) c.s_warm_route_sectors++;
}

namespace {

constexpr int32_t kBoostCap = 4096;

// Only shortens waits, never lengthens them, so it can run repeatedly. XA reads keep their delay,
// since their audio depends on the pace.
void boost_clamps(bool verbose) {
    CdromController& c = cdrom_ctl();
    if (c.pending.active && c.pending.due > now() + kBoostCap) {
        if (verbose)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", c.pending.command,
                         until(c.pending.due), kBoostCap);
        c.pending.due = now() + kBoostCap;
    }
    if (c.reading && !cdrom_xa_active() && c.read_delay > kBoostCap) {
        if (verbose) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", c.read_delay, kBoostCap);
        c.read_delay = kBoostCap;
        // read_delay counts down while this due time is absolute, so both are rewritten together
        // to name the same moment.
        c.s_cd_timing_next_due = now() + kBoostCap;
    }
    if (c.cdrom_irq_present_due > now() + kBoostCap) c.cdrom_irq_present_due = now() + kBoostCap;
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

// In scaled(), 1 leaves drive times as they are, larger values divide them, and zero or less
// selects instant mode, which is paced by the instant rate instead.
void cdrom_set_speed(int32_t divisor) { cdrom_ctl().g_disc_speed_divisor = divisor; }
int32_t cdrom_get_speed() { return cdrom_ctl().g_disc_speed_divisor; }
void cdrom_set_game_speed(int32_t divisor) { cdrom_ctl().g_game_divisor = divisor; }
int32_t cdrom_get_game_speed() { return cdrom_ctl().g_game_divisor; }
// Copies the game divisor once. A later cdrom_set_game_speed does not alter the running speed
// until this is called again.
void cdrom_notify_game_started() {
    CdromController& c = cdrom_ctl();
    c.g_disc_speed_divisor = c.g_game_divisor;
}
int cdrom_set_instant_rate(int32_t rate) {
    cdrom_ctl().g_instant_max_per_frame = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
    return 1;
}
int32_t cdrom_get_instant_rate() { return cdrom_ctl().g_instant_max_per_frame; }

// The address list is copied, so the caller's array may go away afterwards. A null list, a
// negative arm address, a count outside 1..64 or a seventeenth route is dropped without notice.
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, int32_t entry_count, int32_t rate) {
    CdromController& c = cdrom_ctl();
    if (entry_count < 1 || entry_count > 64 || !lbas || arm_lba < 0 || c.s_warm_routes_count >= 16) return;
    CdWarmRoute& r = c.s_warm_routes[c.s_warm_routes_count++];
    r = CdWarmRoute{};
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int32_t) * size_t(entry_count));
    r.entry_count = entry_count;
    r.rate = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
    c.s_warm_route_configured = 1;
    // Registering switches matching on again even after it was disabled, and the reset below
    // abandons a match in progress.
    c.s_warm_route_enabled = 1;
    warm_route_clear_matcher();
}

int cdrom_warm_route_set_enabled(int on) {
    cdrom_ctl().s_warm_route_enabled = on ? 1 : 0;
    // read_pace looks at the active flag and not at the enabled one, so the matcher must be
    // cleared for the warm rate to end at once.
    if (!on) warm_route_clear_matcher();
    return on ? 1 : 0;
}

// Writes the fields without enclosing braces, for the caller to embed. If no route is active, the
// details come from the first registered one while active_route reads -1.
int cdrom_warm_route_stats_json(char* buffer, int size) {
    const CdromController& c = cdrom_ctl();
    const CdWarmRoute* r = nullptr;
    if (c.s_warm_route_active && c.s_warm_route_active_index >= 0 &&
        c.s_warm_route_active_index < c.s_warm_routes_count)
        r = &c.s_warm_routes[c.s_warm_route_active_index];
    else if (c.s_warm_routes_count > 0)
        r = &c.s_warm_routes[0];
    char local[1];
    const bool write = buffer && size > 0;
    const int n = std::snprintf(
        write ? buffer : local, write ? size_t(size) : 0,
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        c.s_warm_route_configured, c.s_warm_route_enabled, c.s_warm_route_armed, c.s_warm_route_active,
        c.s_warm_routes_count, c.s_warm_route_active ? c.s_warm_route_active_index : -1, r ? r->arm_lba : -1,
        r ? r->entry_count : 0, c.s_warm_route_next, r ? r->rate : 0, (unsigned long long)c.s_warm_route_matches,
        (unsigned long long)c.s_warm_route_mismatches, (unsigned long long)c.s_warm_route_sectors,
        (unsigned long long)c.s_warm_route_consumer_waits, (unsigned long long)c.s_warm_route_consumer_wait_cycles);
    return write ? n : size;
}

int cdrom_load_in_progress() {
    if (cdrom_xa_active()) return 0;
    if (cdrom_ctl().reading) return 1;
    const CdromLoadStats& st = cdrom_stats();
    if (!st.s_burst_count) return 0;
    // The bursts form a ring of 128, so burst 129 sits in slot 0. A load counts as running for 30
    // frames after its last sector: one last seen at frame 1000 still holds at 1030. Widening to
    // 64 bits keeps the sum from wrapping.
    return uint64_t(st.s_bursts[(st.s_burst_count - 1) % 128].last_frame) + 30 >= debug_frame_count() ? 1 : 0;
}
// Stricter than cdrom_load_in_progress: there is no trailing window, and the XA mode bit alone
// rules it out even before any XA audio plays.
int cdrom_data_load_read_now() {
    const CdromController& c = cdrom_ctl();
    return c.reading && !(c.mode_reg & 0x40) && !cdrom_xa_active() && !c.cdda_playing;
}
int cdrom_xa_mode_enabled() { return (cdrom_ctl().mode_reg & 0x40) ? 1 : 0; }
int cdrom_data_read_active() { return cdrom_ctl().reading && !cdrom_xa_active(); }

// Cuts the delays already pending and opens a window of 180 vblanks. cdrom_savestate_boost_vblank
// repeats the cut on each call, so delays scheduled within the window are shortened too.
void cdrom_accelerate_after_savestate() {
    static const bool verbose = psx_switches().cdrom.post_load_probe;
    cdrom_state().s_savestate_cd_boost_vblanks = 180;
    boost_clamps(verbose);
    if (verbose) {
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", 180, kBoostCap);
        std::fflush(stderr);
    }
}
void cdrom_savestate_boost_vblank() {
    int32_t& left = cdrom_state().s_savestate_cd_boost_vblanks;
    if (left <= 0) return;
    boost_clamps(false);
    left--;
}
int cdrom_savestate_cd_wait_active() {
    if (cdrom_state().s_savestate_cd_boost_vblanks <= 0) return 0;
    const CdromController& c = cdrom_ctl();
    return (c.pending.active && c.pending.due > now()) || (c.reading && !cdrom_xa_active()) ? 1 : 0;
}
int32_t cdrom_savestate_boost_vblanks_remaining() { return cdrom_state().s_savestate_cd_boost_vblanks; }

void turbo_loads_gate_reset(TurboLoadsGate* gate) {
    if (gate) *gate = TurboLoadsGate{};
}
int turbo_loads_gate_allowed(int wanted, int b1, int b2, int b3) { return wanted && !b1 && !b2 && !b3 ? 1 : 0; }
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate) { return gate ? __builtin_popcountll(gate->history) : 0; }
// Call once per frame. The gate engages when at least 40 of the last 60 steps had a read, stays on
// while reading or held, then lingers: with release_frames 3, three more quiet steps return 1 and
// the fourth returns 0.
int turbo_loads_gate_step(TurboLoadsGate* gate, int read, int hold, int release_frames) {
    if (!gate) return 0;
    // The mask drops the bit older than 60 steps, so the population count covers exactly that
    // window.
    gate->history = (gate->history << 1) & ((1ull << 60) - 1);
    if (read) gate->history |= 1;
    if (!gate->engaged) {
        if (!read && !gate->history) return 0;
        if (turbo_loads_gate_window_reads(gate) < 40) return 0;
        gate->engaged = 1;
    }
    if (read || hold) {
        gate->release = release_frames;
        return 1;
    }
    if (gate->release-- > 0) return 1;
    // The history goes too, so engaging again takes 40 new reads.
    turbo_loads_gate_reset(gate);
    return 0;
}
