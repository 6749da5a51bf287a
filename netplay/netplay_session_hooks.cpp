// Forwarders of netplay_session.h through the hook record, and the record's defaults: no session runs,
// nothing to pump, snapshot or recover, no profile forbids save states, the diagnostics answer "off"
// and "inactive".
#include "netplay/netplay_session_hooks.h"

#include <cstdio>

#include "netplay/netplay_session.h"

namespace {

int off_active() { return 0; }
void off_pump() {}
void off_poll_snap(CPUState*, uint32_t) {}
uint32_t off_sim_tick() { return 0; }
int off_is_resimulating() { return 0; }
uint32_t off_recover_null_pc(CPUState*) { return 0; }
uint32_t off_sticky_bb_pc() { return 0; }
int off_is_host() { return 0; }
void off_soft_exit(const char*) {}

void off_diag_snapshot(char* text, size_t cap, int* max_players, int* players) {
    // The text is written only into a buffer with room for at least the terminator, and each count
    // pointer may be null, so a caller can ask for just the part it wants.
    if (text && cap) std::snprintf(text, cap, "off");
    if (max_players) *max_players = 0;
    if (players) *players = 0;
}

void off_admit_wait_info(char* text, size_t cap, uint32_t* tick, int32_t* remote_lead) {
    if (text && cap) std::snprintf(text, cap, "inactive");
    if (tick) *tick = 0;
    if (remote_lead) *remote_lead = 0;
}

// The outputs are zeroed even though the answer is 0, so a caller that prints them without looking
// at the result does not show stale values.
int off_input_desync(uint32_t* tick, uint64_t* local_hash, uint64_t* remote_hash) {
    if (tick) *tick = 0;
    if (local_hash) *local_hash = 0;
    if (remote_hash) *remote_hash = 0;
    return 0;
}

int off_games_differ(uint32_t*) { return 0; }
uint32_t off_resolved_through() { return 0; }
uint32_t off_round_trip_ms() { return 0; }
int off_peer_pace(uint32_t*, uint32_t*) { return 0; }
int off_rollback_mode() { return 0; }
// Serves both the save and the load entry: 0 tells the caller that netplay did not take the
// request.
int off_request(int) { return 0; }
int off_notice_count() { return 0; }
// Null for every index, in step with the count of 0 above.
const char* off_notice(int) { return nullptr; }

// The entries are matched to the record's fields by position, so this order must follow the
// struct. Several neighbours in meaning share one signature, for example off_active and
// off_is_host: swapping those two would still compile and answer the wrong question. A field added
// to the struct needs a default here as well, or it starts as a null pointer.
constexpr NetplaySessionHooks kDefaults = {
    off_active,          off_pump,          off_poll_snap,    off_sim_tick,         off_is_resimulating,
    off_recover_null_pc, off_sticky_bb_pc,  off_is_host,      off_soft_exit,        off_diag_snapshot,
    off_admit_wait_info, off_input_desync,  off_games_differ, off_resolved_through, off_round_trip_ms,
    off_peer_pace,       off_rollback_mode, off_request,      off_request,          off_notice_count,
    off_notice,
};

}  // namespace

// A writable copy of a constexpr record, so the forwarders already have functions to call while
// other static objects are being constructed.
NetplaySessionHooks g_netplay_session_hooks = kDefaults;
QuietSwitch<int> g_netplay_match_live{0};

// The record and the live flag are separate state and go back together. With only the record
// reset, code reading the flag could still see a match while psx_netplay_active() answers 0.
void netplay_session_hooks_reset() {
    g_netplay_session_hooks = kDefaults;
    g_netplay_match_live = 0;
}

// None of the forwarders checks its entry for null, so whoever installs hooks must leave the
// default in place for anything it does not supply.
int psx_netplay_active() { return g_netplay_session_hooks.active(); }
void psx_netplay_pump() { g_netplay_session_hooks.pump(); }
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc) { g_netplay_session_hooks.poll_snap(cpu, resume_pc); }
uint32_t psx_netplay_sim_tick() { return g_netplay_session_hooks.sim_tick(); }
int psx_netplay_is_resimulating() { return g_netplay_session_hooks.is_resimulating(); }
uint32_t psx_netplay_rb_recover_null_pc(CPUState* cpu) { return g_netplay_session_hooks.rb_recover_null_pc(cpu); }
uint32_t psx_netplay_rb_sticky_bb_pc() { return g_netplay_session_hooks.rb_sticky_bb_pc(); }
int psx_netplay_is_host() { return g_netplay_session_hooks.is_host(); }
void netplay_soft_exit(const char* origin) { g_netplay_session_hooks.soft_exit(origin); }

void psx_netplay_diag_snapshot(char* text, size_t cap, int* max_players, int* players) {
    // Null pointers and a zero cap are passed on as they are, so an installed entry has to cope
    // with them just as the default does.
    g_netplay_session_hooks.diag_snapshot(text, cap, max_players, players);
}

void psx_netplay_admit_wait_info(char* text, size_t cap, uint32_t* tick, int32_t* remote_lead) {
    g_netplay_session_hooks.admit_wait_info(text, cap, tick, remote_lead);
}

int psx_netplay_input_desync(uint32_t* tick, uint64_t* local_hash, uint64_t* remote_hash) {
    return g_netplay_session_hooks.input_desync(tick, local_hash, remote_hash);
}

int psx_netplay_games_differ(uint32_t* tick) { return g_netplay_session_hooks.games_differ(tick); }

uint32_t psx_netplay_resolved_through() { return g_netplay_session_hooks.resolved_through(); }
uint32_t psx_netplay_round_trip_ms() { return g_netplay_session_hooks.round_trip_ms(); }
int psx_netplay_peer_pace(uint32_t* clock_ms, uint32_t* waited_ms) {
    return g_netplay_session_hooks.peer_pace(clock_ms, waited_ms);
}
int psx_netplay_rollback_mode() { return g_netplay_session_hooks.rollback_mode(); }
int psx_netplay_request_save(int slot) { return g_netplay_session_hooks.request_save(slot); }
int psx_netplay_request_load(int slot) { return g_netplay_session_hooks.request_load(slot); }
int psx_netplay_fallback_notice_count() { return g_netplay_session_hooks.fallback_notice_count(); }
// The index is not checked here; the range is the installed entry's business.
const char* psx_netplay_fallback_notice(int index) { return g_netplay_session_hooks.fallback_notice(index); }
