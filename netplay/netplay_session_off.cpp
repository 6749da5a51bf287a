// No netplay session runs in this build: never active, nothing to pump, snapshot or recover, and so
// nothing to leave; no profile forbids save states; the diagnostics answer "off" and "inactive".
#include "netplay/netplay_session.h"

#include <cstdio>

#include "psx/cpu_state.h"

int psx_netplay_active() { return 0; }
void psx_netplay_pump() {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
uint32_t psx_netplay_sim_tick() { return 0; }
int psx_netplay_is_resimulating() { return 0; }
uint32_t psx_netplay_rb_recover_null_pc(CPUState*) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
int psx_netplay_is_host() { return 0; }
int psx_mod_netplay_savestates_supported() { return 1; }
void netplay_soft_exit(const char*) {}

void psx_netplay_diag_snapshot(char* text, size_t cap, int* max_players, int* players) {
    if (text && cap) std::snprintf(text, cap, "off");
    if (max_players) *max_players = 0;
    if (players) *players = 0;
}

void psx_netplay_admit_wait_info(char* text, size_t cap, uint32_t* tick, int32_t* remote_lead) {
    if (text && cap) std::snprintf(text, cap, "inactive");
    if (tick) *tick = 0;
    if (remote_lead) *remote_lead = 0;
}

int psx_netplay_input_desync(uint32_t* tick, uint64_t* local_hash, uint64_t* remote_hash) {
    if (tick) *tick = 0;
    if (local_hash) *local_hash = 0;
    if (remote_hash) *remote_hash = 0;
    return 0;
}

uint32_t psx_netplay_resolved_through() { return 0; }
int psx_netplay_rollback_mode() { return 0; }
