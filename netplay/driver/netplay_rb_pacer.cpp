// The pacer's binding to the rollback core: the gates it asks and the forwarders the driver calls it through.
#include "netplay/driver/netplay_rollback.h"

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/snap_ring.h"
#include "platform/log.h"

// Adapts the driver and rollback state to the callback table of the scheduler, and passes the
// driver's calls on to that scheduler. Binding fills one table with addresses inside g_np and with
// the gate functions, so the scheduler pulls the current state when it needs it rather than being
// told of changes. The gates ignore their user pointer because what they ask about is global. The
// forwarders add no logic of their own, apart from the ahead-of-peer query, which answers 0
// outside rollback mode.
uint32_t np_gate_now_ms(void*) { return uint32_t(ziz_mono_ms()); }
uint32_t np_gate_rtt_ms(void*) { return psx_netplay_rb_rtt_estimate_ms(); }
bool np_gate_episode_active(void*) { return psx_netplay_rb_active() != 0; }
bool np_gate_tip_holding(void*) { return psx_netplay_rb_tip_holding() != 0; }
bool np_gate_lockstep_no_invent(void*) { return psx_netplay_rb_lockstep_no_invent() != 0; }
// The first condition that holds names the stall, so active media wins over a desync hold, and
// that over settling. The last tag is the fallback, so the result is never null.
const char* np_gate_lockstep_stall_tag(void*) {
    if (psx_netplay_rb_fmv_media_active()) return "fmv_media";
    if (psx_netplay_rb_fmv_desync_hold()) return "fmv_desync_hold";
    if (psx_netplay_rb_fmv_settle_active()) return "fmv_settle";
    return "fmv_lockstep";
}
bool np_gate_media_active(void*) { return psx_netplay_rb_fmv_media_active() != 0; }
bool np_gate_desync_hold(void*) { return psx_netplay_rb_fmv_desync_hold() != 0; }

// Can hold tick 1 only, and out_tag is written only when it does.
bool np_gate_pre_admit_hold(void*, uint32_t tick, uint32_t, const char** out_tag) {
    if (tick != 1 || psx_netplay_rb_active() || !psx_netplay_rb_boot_dig0_gate()) return false;
    if (out_tag) *out_tag = "boot_dig0_wait";
    return true;
}

uint32_t np_gate_episode_count(void*) { return psx_netplay_rb_episode_count(); }
uint64_t np_gate_replay_ticks_total(void*) { return psx_netplay_rb_replay_ticks_total(); }

// The table is static so that its address outlives this call. Session, delay, cap and slot go in
// by address, so later changes in g_np show through without a new bind, while relayed is fixed
// here.
void np_sched_bind(int relayed) {
    static QNetSchedBinding b;
    b = QNetSchedBinding{};
    b.session_ref = &g_np.session;
    b.delay = &g_np.input_delay;
    b.pred_cap = &g_np.prediction;
    b.local_slot = &g_np.local_slot;
    b.relayed = relayed ? 1 : 0;
    b.now_ms = np_gate_now_ms;
    b.rtt_ms = np_gate_rtt_ms;
    b.episode_active = np_gate_episode_active;
    b.tip_holding = np_gate_tip_holding;
    b.lockstep_no_invent = np_gate_lockstep_no_invent;
    b.lockstep_stall_tag = np_gate_lockstep_stall_tag;
    b.media_active = np_gate_media_active;
    b.desync_hold = np_gate_desync_hold;
    b.pre_admit_hold = np_gate_pre_admit_hold;
    b.episode_count = np_gate_episode_count;
    b.replay_ticks_total = np_gate_replay_ticks_total;
    qnet_sched_bind(&b);
}

void np_sched_unbind() { qnet_sched_bind(nullptr); }
int psx_netplay_rb_ahead_of_peer() { return np_on() && g_np.rollback_mode ? qnet_sched_ahead_of_peer() : 0; }
uint32_t np_sched_wire_for_sim(uint32_t tick) { return qnet_sched_wire_for_sim(tick); }
int np_sched_real_delay_enabled() { return qnet_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session() { qnet_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t tick, uint32_t wire, const QNetSessionStats* stats) {
    return qnet_sched_pre_admit(tick, wire, stats);
}
int np_sched_on_remote_miss(int seat, uint32_t tick, uint32_t wire, const QNetSessionStats* stats, int cap,
                            const char** out) {
    return qnet_sched_on_remote_miss(seat, tick, wire, stats, cap, out);
}
void np_sched_note_remote_hit() { qnet_sched_note_remote_hit(); }
void np_sched_post_admit(int predicted) { qnet_sched_post_admit(predicted); }
const char* np_sched_admit_stall_tag() { return qnet_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age) { qnet_sched_note_mispredict(age); }
