// The netplay session as the emulation core, the devices and the host see it.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

int psx_netplay_active();
void psx_netplay_pump();
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();
// A PC to resume at when a rollback left the guest at PC 0; 0 when none.
uint32_t psx_netplay_rb_recover_null_pc(CPUState* cpu);
uint32_t psx_netplay_rb_sticky_bb_pc();
// Nonzero on the session's host.
int psx_netplay_is_host();
// 0 when the title's netplay profile forbids save states.
int psx_mod_netplay_savestates_supported();
void netplay_soft_exit(const char* origin);
