// No netplay session runs in this build: never active, nothing to pump, snapshot or recover, and so
// nothing to leave; no profile forbids save states.
#include "netplay/netplay_session.h"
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
