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
    int32_t* rollback_min;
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
void qnet_sched_note_mispredict(uint32_t age);
void qnet_sched_note_episode_boundary();
void qnet_sched_timesync_on_episode_boundary();
void qnet_sched_arm_absurd_invent_catchup();
void qnet_sched_set_admit_stall(const char* text);
void qnet_sched_clear_admit_stall();
const char* qnet_sched_admit_stall_tag();

// Rollback's least input delay at the start: a session asked for 1 or 2 plays at it, and only the auto
// delay goes below it, on a link fast enough. Below it, a link a continent long has nearly every tick
// predicted, and each correction replays more ticks than it saves in delay.
constexpr int32_t kQNetRollbackDelayFloor = 3;

// The auto delay's proposal for one window of arrival statistics: D lowered by a lead minimum above 0
// without misses; below rollback's floor raised towards it once the lead minimum trails by more than a
// tick; from the floor on raised by how far the lead minimum trails past the prediction cap; kept in
// 1..16 (at least 6, or the delay asked, relayed).
int32_t qnet_sched_auto_delay_target(uint32_t ticks, int32_t lead_min, uint32_t misses, int32_t d, int32_t pred_cap,
                                     uint32_t relayed);

// Tests: drops the process state too (cached switches, grace timers, rate limits), so the next call
// reads the environment again.
void qnet_sched_forget_process_state();
