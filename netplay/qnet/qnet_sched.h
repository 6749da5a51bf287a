// The rollback admission pacer: whether to hold a tick (to pace a simulation that runs ahead), whether a
// missing remote input is waited for or invented, how sim ticks map to wire ticks, and the input delay
// it adjusts through the session. One pacer per process, bound to one session at a time; its lines on
// standard error begin with "ziz: ". Emulation thread only.
#pragma once

#include <cstdint>

struct QNetSession;
struct QNetSessionStats;

struct QNetSchedBinding {
    QNetSession** session_ref;
    int32_t* delay;
    int32_t* pred_cap;
    int32_t* local_slot;
    uint32_t relayed;
    void* user;
    uint32_t (*now_ms)(void* user);
    uint32_t (*rtt_ms)(void* user);
    bool (*episode_active)(void* user);
    bool (*tip_holding)(void* user);
    bool (*lockstep_no_invent)(void* user);
    const char* (*lockstep_stall_tag)(void* user);
    bool (*media_active)(void* user);
    bool (*desync_hold)(void* user);
    bool (*pre_admit_hold)(void* user, uint32_t tick, uint32_t wire, const char** out_tag);
    uint32_t (*episode_count)(void* user);
    uint64_t (*replay_ticks_total)(void* user);
};

void qnet_sched_bind(const QNetSchedBinding* binding);
void qnet_sched_reset_session();
int qnet_sched_real_delay_enabled();
uint32_t qnet_sched_wire_for_sim(uint32_t sim);
void qnet_sched_sync_delay_from_session();
int qnet_sched_pre_admit(uint32_t sim, uint32_t wire, const QNetSessionStats* stats);
int qnet_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const QNetSessionStats* stats, int cap,
                              const char** reason_out);
void qnet_sched_note_remote_hit();
void qnet_sched_post_admit(int log_stats);
// Whether the live admission's last try stopped at the end of prediction (the peer's input it needs is
// further behind than the prediction cap): set by qnet_sched_on_remote_miss, cleared when a tick is
// admitted.
int qnet_sched_frozen_at_prediction_end();
void qnet_sched_note_mispredict(uint32_t age);
void qnet_sched_note_episode_boundary();
void qnet_sched_timesync_on_episode_boundary();
void qnet_sched_set_admit_stall(const char* text);
void qnet_sched_clear_admit_stall();
const char* qnet_sched_admit_stall_tag();

// Rollback's least input delay at the start: a session asked for 1 or 2 plays at it, and only the auto
// delay goes below it, on a link fast enough. Below it, a link a continent long has nearly every tick
// predicted, and each correction replays more ticks than it saves in delay.
constexpr int32_t kQNetRollbackDelayFloor = 3;

// The auto delay's proposal for one window of arrival statistics: D lowered by a lead minimum above 0
// without misses (one of 0 counts as 1 while the low lead is above 0), or by the low lead (the lead
// all but the latest twentieth of the ticks reached) less a tick once it is above a tick, whichever
// sheds more; below rollback's floor raised towards the floor once the low lead trails by more than a
// tick; from the floor on raised by how far the low lead trails past the prediction cap; kept in
// 1..16 (at least 6, or the delay asked, relayed).
// A rare tick trailing further costs a short freeze the schedule makes up, not a tick of delay for all.
int32_t qnet_sched_auto_delay_target(uint32_t ticks, int32_t lead_min, int32_t lead_low, uint32_t misses, int32_t d,
                                     int32_t pred_cap, uint32_t relayed);
// Whether the auto delay judges its first window of a session before the 5 s every other window
// waits: once it holds this many ticks whose inputs all came by their tick, all but the latest
// twentieth before it, at a delay it can lower. A quiet link then sheds the start's delay about 2 s
// into the match; a slow link never qualifies, so it waits for a full window as before.
constexpr uint32_t kQNetAutoDelayEarlyTicks = 120;
bool qnet_sched_auto_delay_early(uint32_t ticks, uint32_t misses, int32_t lead_min, int32_t lead_low, int32_t d);
// The freeze bump (five freezes at the end of prediction within 5 s raise the host's delay by one)
// waits this long after any change of the delay this side asked for, a bump or the auto delay's.
constexpr uint32_t kQNetDelayBumpHoldMs = 10000;
// The bump counts the host's own freezes and the guest's, seen in its inputs and its ack of ours,
// from this tick on: before it the two sides are still settling in step from their start.
constexpr uint32_t kQNetDelayBumpFirstTick = 120;
// Whether the automatic delay may change the rollback delay (PSX_RB_AUTO_DELAY); without it the
// delay moves only for the freeze bump.
int qnet_sched_auto_delay_enabled();
// The lead reached by all but the latest twentieth of a window's ticks, from its counts of each lead
// -31..31 (index lead + 31).
int32_t qnet_sched_low_lead(const uint32_t* counts, uint32_t ticks);

// Whether this side plays ahead of its peer: the skew below, smoothed over about a second of ticks,
// went a tick behind and has not come back within a quarter of a tick: 1, and 2 while it is more
// than two and a half ticks ahead. The side ahead slows; the one behind keeps its schedule.
int qnet_sched_ahead_of_peer();
constexpr int32_t kQNetFarAheadSkewX16 = -40;
constexpr int32_t kQNetAheadEnterSkewX16 = -16;
constexpr int32_t kQNetAheadLeaveSkewX16 = -4;
bool qnet_sched_still_ahead(bool ahead, int32_t skew_x16);
// The peer's tick less this side's, in sixteenths of a tick, from one look at the link: the peer's
// newest input (its tick plus the delay, a one-way trip ago) and its ack of ours (this side's tick plus
// the delay plus one, a round trip ago) give the trip; `age_ms` since the peer's newest message, at
// `tick_ms` a tick, is added to both. Zero without an ack.
int32_t qnet_sched_skew_x16(uint32_t sim, uint32_t remote_tip, uint32_t peer_ack, int32_t delay, uint32_t age_ms,
                            uint32_t tick_ms);
int32_t qnet_sched_smoothed_skew_x16();

// The live loop's schedule for its next tick, on one clock in any unit; `ticks_moved` is how far the
// game's tick moved since the last call (1 in play; less after a correction or a realign took it
// back; a coordinated load, which counts from 0 again, starts the schedule with a `deadline` of 0). A
// tick behind schedule (a correction's hold or its ticks to play again, a realign's too, a wait for the
// peer) is caught up with ticks run closer together, a few per period at most, and a lag longer than
// kQNetPaceMaxLagPeriods periods (an outage, a state barrier) is given up. A side ahead of its peer
// (`ahead` 1) catches nothing up and on schedule gives up an eighth of a period each tick; far ahead
// (2) it gives up its lag too, which is the peer's (freezes at the end of prediction). A skew of a tick
// or two comes and goes with corrections: the lag it leaves is made up. The eighths given up are
// `owed` and paid a whole period at a time, so the window's pictures stay a period apart (the last one
// shown again in the period paid) instead of each coming an eighth late.
struct QNetPaceStep {
    int64_t release;   // the tick starts at this time (at once when past)
    int64_t deadline;  // the schedule after it
    int64_t owed;      // the slowing not yet paid, under a period
};
constexpr int64_t kQNetPaceMaxLagPeriods = 60;
constexpr int64_t kQNetPaceBurst = 3;
QNetPaceStep qnet_sched_pace_step(int64_t now, int64_t deadline, int64_t last_release, int64_t period, int ahead,
                                  int64_t ticks_moved, int64_t owed);

// Tests: drops the process state too (cached switches, grace timers, rate limits), so the next call
// reads the environment again.
void qnet_sched_forget_process_state();
