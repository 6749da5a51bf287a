// Lockstep access traces: what the bus and the debug server call while g_ls_mode
// (psx/cpu_hooks.h) is set, and the shadow pair the shard loader drives around one call: one run
// records every guest load and store, a second run from the same registers replays it, its loads
// answered from the recording and its stores compared with it instead of performed.
#pragma once

#include <cstdint>

struct CPUState;

uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_note_exception_entry();
void ls_shadow_record_unreplayable();
// The debug server's requests are kept out of the recording.
void ls_suppress_begin();
void ls_suppress_end();

// 1 when a recording started; refused while any lockstep activity runs.
int ls_shadow_record_begin();
// Ends the recording: the accesses recorded and whether an exception was taken meanwhile.
// 1 when the recording can be replayed (it neither overflowed nor touched an unreplayable store).
int ls_shadow_record_end(uint32_t* ops, uint32_t* saw_exception);
// 1 when the replay of a usable recording started.
int ls_shadow_replay_begin();
// Ends the replay with the accesses replayed and the first mismatch (kind 1 load address,
// 2 store address, 3 store value; expected is the replaying run's, actual the recorded one).
// 1 when every recorded access was replayed in order without a mismatch.
int ls_shadow_replay_end(uint32_t* ops, uint32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
// After an escape: no recording, no replay.
void ls_shadow_abort();

// Native code compared with the interpreter, block by block and function by function: the frame
// window [lo, hi] of the comparison, the record-only switch, and the verdict as a JSON object
// (its length).
void ls_set_window(int lo, int hi);
void ls_set_record_only(int on);
int ls_get_diverge_json(char* buf, int cap);
void ls_func_set_window(int lo, int hi);
void ls_func_set_record_only(int on);
int ls_get_func_json(char* buf, int cap);

// The hooks native code built for the comparison calls: at every block leader (its physical PC,
// the registers there), and around each function (flag 1 when the function ran to its end).
CPUState* ls_at_leader(uint32_t pc, CPUState* cpu);
void ls_func_enter(uint32_t pc, uint32_t flag);
void ls_func_exit(uint32_t pc, CPUState* cpu, uint32_t flag);
