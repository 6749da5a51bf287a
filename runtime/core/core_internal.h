// State shared between the files of the memory/timing core.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/mod_arenas.h"

// Interrupt controller registers (owned by interrupts.cpp).
extern uint32_t g_core_i_stat;
extern uint32_t g_core_i_mask;

// Memory-control, RAM-size and cache-control registers (owned by memory.cpp).
extern uint32_t g_core_mem_ctrl[16];
extern uint32_t g_core_ram_size_reg;
extern uint32_t g_core_cache_ctrl;

// Mod arenas: storage is the bus's, fill levels are set by the arena allocator (the GPU-DMA
// arena's in psx/mod_arenas.h).
extern uint8_t* g_core_mod_memory;
extern uint32_t g_core_mod_memory_used;
extern uint8_t* g_core_mod_gpu_dma_memory;

// Resets shared by interrupts_init.
void core_video_timing_reset();
void core_exceptions_reset();
// Deferred guest thread switch completion at a full check (exceptions.cpp).
void core_complete_deferred_switch(struct CPUState* cpu, uint32_t pc);
// Runs one interrupt delivery (exceptions.cpp); pc is the interrupted PC candidate order's result.
void core_deliver_interrupt(struct CPUState* cpu);
// core_fold_pending_cycles where something is pending (cycle_clock.cpp).
void core_fold_pending_cycles_held();
// Folds shard-local and batched cycles into the count, servicing a crossed deadline. In line: nearly
// every caller (each interrupt poll, each register access) finds nothing to fold.
[[gnu::always_inline]] inline void core_fold_pending_cycles() {
    if ((g_psx_cyc_local_acc && *g_psx_cyc_local_acc) || g_psx_cyc_batch) core_fold_pending_cycles_held();
}
// psx_cycles_event_since_wait_read, in line for the core's own files: the event steps' count at the
// last load that waits for one (cycle_clock.cpp's) against the count now.
extern uint64_t g_core_event_steps_at_wait_read;
inline bool core_event_since_wait_read() { return g_psx_event_steps != g_core_event_steps_at_wait_read; }
// The cycle up to which the devices have been brought (cycle_clock.cpp's; idle skip measures their lag).
extern uint64_t g_core_devices_synced_cycle;
inline uint64_t core_devices_synced_cycle() { return g_core_devices_synced_cycle; }
// Steps the devices the catch-up left behind while only the DMA and the GPU had events (the SIO,
// CD-ROM, root counters, blanking and SPU sample event) to where the others stand.
void core_others_catch_up();
// The cycles those devices stand behind the others (0 when they stand with them; cycle_clock.cpp's).
extern uint64_t g_core_others_lag;
inline uint64_t core_others_lag() { return g_core_others_lag; }
// psx_devices_sync_deferred_reads, leaving those devices where they stand.
void core_sync_deferred_reads_leaving_others();
// psx_devices_service_to_now, leaving those devices where they stand.
void core_devices_service_to_now_leaving_others();
// Asked where a lone GPU list walk waits for the GPU queue's room, which comes at `room` as seen
// from now: whether the devices, standing behind now, would come up to now in one step that moves
// nothing but their clocks, setting the deadline at the room again and finding every device but the
// DMA's and the queue's next event more than `beyond` cycles on, and a DMA interrupt the loop sees
// more than `beyond` cycles after the catch-up to now, and would then reach the room as a
// catch-up from where they stand does, in one wait for the queue's event. A catch-up to the room
// then leaves them as the one to now and the one on to the room would. Only asks.
bool core_devices_wait_behind_for_room(uint64_t room, uint32_t beyond);
// psx_devices_catch_up_holding_off with the clock at `room`, where core_devices_wait_behind_for_room
// has just found so: the catch-up's one wait for the queue's event made without asking again.
uint64_t core_devices_wait_for_room_holding_off(uint64_t room);
// The wait pass over loops that poll a RAM word (ram_wait.cpp): whether the stretch since the last
// quiet poll stored nothing and touched no device (asked at each quiet poll), the note at such a
// poll, the note made only where it does not close the loop it tracks (0 with nothing done where it
// would: every other note only moves its tracking and passes nothing), and forgetting what was
// tracked (a restored state).
void core_ram_wait_note(struct CPUState* cpu, uint32_t pc);
void core_ram_wait_reset();
// The RAM-wait pass's tracking, kept here so that what the quiet poll asks of it at nearly every
// block boundary runs in line: the counts at the last note, the loop's snapshot (its PC, cycle,
// registers and count of event steps, and whether there is one), the quiet polls left to cool off,
// the poll points passed since the snapshot and in the last whole iteration, and the iterations
// alike so far (their cycles, and the register counted down, -1 for none).
struct CoreRamWaitTrack {
    uint64_t stores, mmio, steps, cycle;
    uint32_t pc, have, cool, edges, iter_edges, quantum, streak;
    int32_t progress;
    uint32_t gpr[32], hi, lo;
};
extern CoreRamWaitTrack g_core_ram_wait;
constexpr uint32_t kCoreRamWaitMaxEdges = 7;
// The quiet polls a stretch that did not repeat is not looked at again for.
constexpr uint32_t kCoreRamWaitCoolPolls = 64;
// What was tracked forgotten, and the loop snapshotted afresh at pc.
inline void core_ram_wait_restart(const struct CPUState* cpu, uint32_t pc) {
    CoreRamWaitTrack& t = g_core_ram_wait;
    t.streak = 0;
    t.quantum = 0;
    t.progress = -1;
    t.iter_edges = 0;
    t.cool = 0;
    std::memcpy(t.gpr, cpu->gpr, sizeof t.gpr);
    t.hi = cpu->hi;
    t.lo = cpu->lo;
    t.pc = pc;
    t.cycle = psx_cycle_count;
    t.steps = psx_cycles_event_steps();
    t.have = 1;
    t.edges = 0;
}
[[gnu::always_inline]] inline int core_ram_wait_wanted() {
    CoreRamWaitTrack& t = g_core_ram_wait;
    if (g_guest_store_count != t.stores || g_mmio_access_count != t.mmio) {
        t.stores = g_guest_store_count;
        t.mmio = g_mmio_access_count;
        // A stretch tracked since the last store stored before it came round: code that stores
        // between stretches that do not (a mesh's transform loop) cools off, as one that did not
        // repeat does, instead of paying a snapshot and a note at each of its quiet polls.
        if (t.have) t.cool = kCoreRamWaitCoolPolls;
        t.have = 0;
        return 0;
    }
    if (t.cool) {
        --t.cool;
        return 0;
    }
    return 1;
}
// The quiet polls the pass would let by without a note, handed to a caller that leaves them out.
inline uint32_t core_ram_wait_cool_take() {
    const uint32_t n = g_core_ram_wait.cool;
    g_core_ram_wait.cool = 0;
    return n;
}
inline int core_ram_wait_note_tracking(struct CPUState* cpu, uint32_t pc) {
    CoreRamWaitTrack& t = g_core_ram_wait;
    if (g_guest_store_count != t.stores || g_mmio_access_count != t.mmio) {
        core_ram_wait_note(cpu, pc);
        return 1;
    }
    if (t.have && psx_cycles_event_steps() == t.steps) {
        if (pc == t.pc) return 0;
        // Another poll point of the same loop (its blocks each end at one).
        if (t.edges < kCoreRamWaitMaxEdges) {
            ++t.edges;
            return 1;
        }
    }
    // A device event stepped in the last iteration may have changed what it read.
    core_ram_wait_restart(cpu, pc);
    return 1;
}
// The event-wait loads counted at the idle detector's last note (idle_skip.cpp).
extern uint64_t g_idle_waits_noted;
// The quiet poll's idle note past the counters; ram: the stretch polled no device.
int core_idle_quiet_pass_note(struct CPUState* cpu, uint32_t pc, bool may_note, bool ram);
// The quiet poll's idle note where the whole skip's switch is on or not read yet.
int core_idle_quiet_note_skip_switch(struct CPUState* cpu, uint32_t pc, bool may_note);
// The counters first: code polling nothing keeps the quiet exit.
[[gnu::always_inline]] inline int core_idle_quiet_note_unskipped(struct CPUState* cpu, uint32_t pc, bool may_note) {
    const bool ram = g_mmio_event_wait_reads == g_idle_waits_noted;
    if (ram && !core_ram_wait_wanted()) return 0;
    return core_idle_quiet_pass_note(cpu, pc, may_note, ram);
}
// The quiet poll's idle note: psx_idle_note_wanted, then, where may_note allows it (the batch
// folded first, short of the next service), psx_idle_note_check where that only moves the
// detector's tracking (no loop it tracks closes at pc, so it passes no wait and moves no cycle):
// 0 when no note is wanted, 1 having made it, -1 when the full check must make it. Asked only
// where no exception runs. In line: the interrupt poll asks it at nearly every block boundary,
// and the counters' answer is the most common one.
[[gnu::always_inline]] inline int core_idle_quiet_note(struct CPUState* cpu, uint32_t pc, bool may_note) {
    if (g_idle_skip_enabled != 0) return core_idle_quiet_note_skip_switch(cpu, pc, may_note);
    return core_idle_quiet_note_unskipped(cpu, pc, may_note);
}
// A scope of frozen time put back the deadline it saved: what ran inside may have moved a device's
// event unseen, so the next service catches the devices up instead of trusting it.
void core_deadline_forget();
// Per-frame check counter of the poll point, reset by every VBlank edge.
void core_reset_dispatch_count();
// SIO progress watch of the VBlank card hold.
void core_sio_watch_get(uint32_t* seq, uint64_t* cycle);
void core_sio_watch_set(uint32_t seq, uint64_t cycle);
