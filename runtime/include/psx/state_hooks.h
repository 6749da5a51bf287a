// What the poll point and the CD-ROM's disc changes call in the state-capture subsystem (save
// states, rewind). The core owns the record and the pending flag; the state library fills the
// record at machine bring-up (savestate_hooks_install, psx/savestate.h). Until then the polls do
// nothing and a disc change tells nobody.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/quiet_switches.h"

struct CPUState;

struct PsxStateHooks {
    // Serves queued save and load requests; hint is a candidate resume PC.
    void (*savestate_poll)(CPUState* cpu, uint32_t hint);
    void (*rewind_poll)(CPUState* cpu, uint32_t hint);
    // The mounted disc's scope token changed.
    void (*savestate_set_disc_scope)(int32_t scope);
};

extern PsxStateHooks g_state_hooks;

// 1 while a save-state request waits for the poll point: the poll point then calls the save-state
// poll at every interrupt check instead of every 16,384th.
extern QuietSwitch<uint32_t> g_psx_savestate_pending;

// The answers of a build without save states or rewind; the record starts with them.
PsxStateHooks psx_state_hooks_defaults();
