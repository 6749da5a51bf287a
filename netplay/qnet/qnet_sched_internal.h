// The pacer's state shared by its admission side and its miss decision.
#pragma once

#include <cstdint>

#include "netplay/qnet/qnet_sched.h"

namespace qnet_sched {

// Cleared with every session.
struct State {
    char stall_tag[80];
    // remote tip
    int tip_seen;
    uint32_t tip_last_ms, tip_last, tip_ema_ms;
    // time sync
    uint32_t ts_tick_ema_ms, ts_last_wire, ts_last_wire_ms, ts_debt_ms, ts_stall_until;
    int ts_logged;
    uint32_t ts_ahead_streak, ts_pegged_streak, ts_off_until;
    uint32_t mispredicts, mispredict_age_sum, mispredict_age_max, debt_added, notes_applied, suppressed_rb,
        suppressed_off;
    int32_t lead_min, lead_max;
    int32_t skew_ema_x16, skew_acc;
    int skew_ema_set, ahead;
    int64_t lead_sum;
    uint32_t lead_n;
    // arrival statistics of the auto delay
    uint32_t arr_ticks;
    int64_t arr_lead_sum;
    int32_t arr_lead_min;
    uint32_t arr_misses;
    uint32_t arr_lead_counts[63];
    int32_t arr_delay;  // the delay the window's leads were measured at
    int auto_judged;
    int miss_pending;
    uint32_t miss_start_ms;
    uint32_t late_count, late_sum, late_max;
    uint32_t transit_x16;
    int transit_set;
    uint32_t last_sim;
    int sim_seen;
    int boot_tip_logged;
    // prediction cap
    int pcap_frozen;
    uint32_t pcap_last_freeze_ms, pcap_window_count, pcap_window_start_ms, pcap_counted_wire;
    uint32_t delay_change_ms;  // the last change this side asked for: a bump or the auto delay's
    int peer_frozen;           // the guest's inputs and ack say it waits at the end of prediction
    // gap-1 grace
    uint32_t gap1_expire_streak, gap1_shrink_until;
    // counters
    uint32_t invent_gap1, invent_gap2, invent_gap3p, gap1_grace, gap1_case_a, gap1_case_b, invent_runway_empty,
        invent_tip_stale, invent_gap1_legacy, cushion_wait, pcap_stalls, pcap_enters;
    uint32_t counter_line_ms;
    // scorecard
    int sc_started;
    uint32_t sc_start_ms, sc_episodes;
    uint64_t sc_replay_total;
    uint32_t sc_gap1, sc_tip_stale;
    int32_t sc_lead_min, sc_lead_max;
    int64_t sc_lead_sum;
    uint32_t sc_lead_n;
    uint32_t sc_slack_min, sc_slack_max, sc_slack_n;
    uint64_t sc_slack_sum;
    uint32_t sc_misses;
};

struct Grace {
    uint32_t wire, start_ms;
    int expired, logged, active;
};

// Kept for the process.
struct Process {
    int switches_read;
    int real_delay, timesync, auto_delay, cross_os, adapt_delay, gap1_on;
    int grace_floor, gap1_cap;  // gap1_cap -1: adaptive
    Grace grace[8];
    uint32_t grace_tick_ema, grace_expire_streak, grace_off_until;
    int auto_streak;
    int32_t auto_last_target;
    uint32_t auto_change_ms, auto_eval_ms;
    int auto_evaluated;
    uint32_t runway_line_ms, phase_line_ms, cross_os_ms, invent_line_ms, invent_burst, hole_line_ms;
    uint32_t hole_need, hole_tip;
    uint32_t miss_wire, cushion_wait_wire, gap1_wire, miss_timer_wire, miss_timer_ms;
    int miss_wire_set, cushion_wait_set, gap1_set, miss_timer_set;
    uint32_t prev[12];
    uint64_t prev_debt_added;
    int floor_logged;
};

extern QNetSchedBinding g_bind;
extern int g_bound;
extern State g;
extern Process g_proc;

uint32_t now();
uint32_t stamp(uint32_t t);
int32_t delay();
int32_t pred_cap();
int32_t local_slot();
QNetSession* session();
uint32_t rtt_raw();
bool has_rtt();
bool cb_bool(bool (*fn)(void*));
void read_switches();
void set_tag(const char* text);
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void maybe_log_counters(uint32_t now_ms);
// A freeze at the end of prediction at `wire`, the host's own (`own`) or the guest's, towards the bump;
// not the host's own while its pacer finds it ahead of the guest.
void count_freeze_for_bump(uint32_t wire, uint32_t now_ms, bool own);

}  // namespace qnet_sched

// The per-seat invent grace: 1 while a missing input of this wire tick is still worth waiting for.
int np_invent_grace_stall_ex(int slot, uint32_t wire, uint32_t cap, int count_expiry);
