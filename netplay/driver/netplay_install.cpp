/*
 * Connects the netplay driver to the rest of the program by filling the global table of session
 * hooks. The small functions here adapt the driver's state to those hooks and check that netplay
 * is on before they touch the session, so a hook called outside a match gives a neutral value
 * instead of using a missing session. Hooks for rollback also need rollback mode. The table is
 * filled by one call to psx_netplay_driver_install, and the np_ functions are entered in it
 * directly.
 */
#include <cstdio>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/netplay_session_hooks.h"
#include "netplay/qnet/qnet_session.h"

namespace {

int active() { return np_on() ? 1 : 0; }
uint32_t sim_tick() { return np_on() ? qnet_session_sim_tick(g_np.session) : 0; }
int is_host() { return np_on() && g_np.local_slot == 0 ? 1 : 0; }

// Each output may be null and is then skipped. With netplay off the text reads "off" and both
// counts are 0.
void diag_snapshot(char* text, size_t cap, int* max_players, int* players) {
    if (text && cap) std::snprintf(text, cap, "%s", np_on() ? g_np_diag_arch : "off");
    if (max_players) *max_players = np_on() ? g_np_diag_max_players : 0;
    if (players) *players = np_on() ? g_np_diag_player_count : 0;
}

// The session reports 32-bit hashes, which are widened here for the hook's 64-bit outputs. With
// netplay off the zeros set at the start are written.
int input_desync(uint32_t* tick, uint64_t* local_hash, uint64_t* remote_hash) {
    uint32_t t = 0, l = 0, r = 0;
    const int on = np_on() && qnet_session_input_desync(g_np.session, &t, &l, &r);
    if (tick) *tick = t;
    if (local_hash) *local_hash = l;
    if (remote_hash) *remote_hash = r;
    return on ? 1 : 0;
}

int rollback_mode() { return np_on() && g_np.rollback_mode ? 1 : 0; }
uint32_t round_trip_ms() { return np_on() ? qnet_session_round_trip_ms(g_np.session) : 0; }
int peer_pace(uint32_t* clock_ms, uint32_t* waited_ms) {
    return np_on() ? qnet_session_peer_pace(g_np.session, clock_ms, waited_ms) : 0;
}

uint32_t resolved_through() { return np_on() ? qnet_hc_resolved_through(&g_np.hash_confirm) : 0; }

bool rollback_on() { return np_on() && g_np.rollback_mode; }

// Deferred rollback snapshots are taken at the interrupt polls.
void poll_snap(CPUState* cpu, uint32_t pc) {
    if (rollback_on()) psx_netplay_rb_poll(cpu, pc);
}

int is_resimulating() { return rollback_on() && psx_netplay_rb_is_resimulating() ? 1 : 0; }

uint32_t recover_null_pc(CPUState* cpu) { return rollback_on() ? np_rb_recover_null_pc(cpu) : 0; }

}  // namespace

void psx_netplay_driver_install() {
    NetplaySessionHooks& h = g_netplay_session_hooks;
    h.active = active;
    h.pump = np_pump;
    h.sim_tick = sim_tick;
    h.is_host = is_host;
    h.diag_snapshot = diag_snapshot;
    h.admit_wait_info = np_admit_wait_info;
    h.input_desync = input_desync;
    h.games_differ = np_games_differ;
    h.resolved_through = resolved_through;
    h.round_trip_ms = round_trip_ms;
    h.peer_pace = peer_pace;
    h.request_save = np_request_save;
    h.request_load = np_request_load;
    h.rollback_mode = rollback_mode;
    h.poll_snap = poll_snap;
    h.is_resimulating = is_resimulating;
    h.rb_recover_null_pc = recover_null_pc;
    h.rb_sticky_bb_pc = np_rb_sticky_pc;
    h.fallback_notice_count = np_fallback_notice_count;
    h.fallback_notice = np_fallback_notice;
}
