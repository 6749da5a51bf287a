// The netplay session as the emulation core, the devices and the host see it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/quiet_switches.h"

struct CPUState;

int psx_netplay_active();
// What psx_netplay_active() answers, kept by the driver as a match starts and ends: the interrupt
// poll asks it at nearly every block, where a call through the hook record costs more than the rest.
extern QuietSwitch<int> g_netplay_match_live;
void psx_netplay_pump();
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();
// A PC to resume at when a rollback left the guest at PC 0; 0 when none.
uint32_t psx_netplay_rb_recover_null_pc(CPUState* cpu);
uint32_t psx_netplay_rb_sticky_bb_pc();
// Nonzero on the session's host.
int psx_netplay_is_host();
void netplay_soft_exit(const char* origin);
// A host's coordinated save or load: 0 when netplay does not handle it, else 1.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
// A save state was applied (the save-state module's front end calls it): during a coordinated load
// both machines' ports become quiet until the first tick after the load.
void psx_netplay_on_state_loaded();

// ---- the session as the debug server reports it ----
// The diagnostic text ("off" without a session) and the maximum and current player counts.
void psx_netplay_diag_snapshot(char* text, size_t cap, int* max_players, int* players);
// What admission waits for ("inactive" without a session), the current tick and the remote lead.
void psx_netplay_admit_wait_info(char* text, size_t cap, uint32_t* tick, int32_t* remote_lead);
// Nonzero when the session saw an input desync, with its tick and the two hashes.
int psx_netplay_input_desync(uint32_t* tick, uint64_t* local_hash, uint64_t* remote_hash);
// 1 while the two games are seen to differ on ticks both played from real inputs only (the first such
// tick through the pointer); said a moment after it is seen, not for each misprediction.
int psx_netplay_games_differ(uint32_t* tick);
// The fall-back sentences this match has shown its players, in order (null past the last).
int psx_netplay_fallback_notice_count();
const char* psx_netplay_fallback_notice(int index);
uint32_t psx_netplay_resolved_through();
// The round trip to the slowest peer in ms, read from the input exchange; 0 before it is measured.
uint32_t psx_netplay_round_trip_ms();
// What that peer told of its pace: its clock and its admissions' wait so far, in ms (wrapping); 0
// while it told nothing.
int psx_netplay_peer_pace(uint32_t* clock_ms, uint32_t* waited_ms);
int psx_netplay_rollback_mode();
