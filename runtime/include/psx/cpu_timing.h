// CPU-side guest timing: load bus timing, the multiply/divide and GTE stall model, and the
// time-freeze and uncharged-call scopes.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/store_switches.h"

// The quiet switches a plain charge of the clock reads (a service, an event step, a replay, a freeze,
// a shard's own accumulator) all at their usual values; answered by their reader bit while none has
// moved since they were last found so.
__attribute__((always_inline)) inline bool psx_clock_switches_usual() {
    if (!quiet_switches_moved(kQuietSwitchesClock)) return true;
    if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service | g_psx_guest_time_frozen) != 0 ||
        g_psx_cyc_local_acc)
        return false;
    quiet_switches_seen_quiet(kQuietSwitchesClock);
    return true;
}

// ---- Load bus timing ----
int psx_load_delay_enabled();
// Load delay on, no poll-proof charge and the runtime's own timing: a main-RAM load's bus timing
// is the fixed one the interpreter and the shards may charge in line.
int psx_load_timing_inline_ok();
// The console's bus with the load delay on and no poll-proof charge: outside the reference profile a
// main-RAM load costs its issue cycle, the write queue's wait (psx_console_queue_wait) and the fixed
// access and tail, as the interpreter charges it in line (a chopped transfer's windows hold only
// the loads the bus path makes).
int psx_console_ram_load_in_line();
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);
// psx_gte_stall and psx_cyc_lwc2_read of one LWC2 off main RAM under the console's bus as one
// step, where no part of it reaches the next device service: the clock is read once and moved once.
// Elsewhere 0, with nothing touched: the caller makes the two. A step made leaves the batch folded
// and the clock plain: unscaled, outside a service, an event step, a replay and a freeze, and no
// shard's own accumulator.
int psx_cyc_lwc2_in_step(CPUState* cpu, uint32_t addr, uint32_t* word);
// On the runtime's own timing an LWC2 from main RAM waits this long beyond its issue cycle, two
// cycles more after an instruction that loaded nothing.
constexpr uint32_t kPsxLwc2RamWait = 4;
// LWL and LWR off RAM: the aligned word, timed by the bytes its lanes touch (the console's timing
// reads only those; otherwise timed as a word).
uint32_t psx_cyc_load_lanes_slow(CPUState* cpu, uint32_t aligned, uint32_t bytes, uint32_t rt, uint32_t mask);
// Under the console's timing, the CPU's stores go through the write queue.
void psx_cyc_bus_install(CPUState* cpu);
// The load-credit bookkeeping every timed load starts with, in two halves around clearing the
// credits of the registers it reads. The issue cycle, unless a credit covers it:
__attribute__((always_inline)) inline void psx_load_issue_cycle(CPUState* cpu) {
    uint8_t& credit = cpu->load_credit[cpu->load_credit_reg];
    if (credit)
        --credit;
    else
        psx_cyc_charge_inline(1);
}
// The previous load's credit placed (load_prev_reg gets its register, 0 when it loaded rt, 32
// when there was none); no load is last until the caller sets it.
__attribute__((always_inline)) inline void psx_load_place_previous(CPUState* cpu, uint32_t rt) {
    uint32_t t = cpu->load_last_reg;
    if (t == rt) t = 0;
    cpu->load_credit[t] = uint8_t(cpu->load_last_credit);
    cpu->load_prev_reg = uint8_t(t);
    cpu->load_credit[cpu->load_credit_reg | (t & 31)] = 0;
    cpu->load_credit_reg = 0;
    cpu->load_last_reg = 32;
}
// The console's bus (PSX_CONSOLE_TIMING) as the CPU's loads and stores leave it: when the last
// load off main RAM ended and when the write queue will have drained, in guest cycles.
struct PsxConsoleBus {
    uint64_t load_end;
    uint64_t drained_at;
};
extern PsxConsoleBus g_psx_console_bus;
int psx_console_bus_enabled();
constexpr uint32_t kPsxConsoleBusSnapshotBytes = 16;
void psx_console_bus_snapshot_write(uint8_t* out);
// A section of another size leaves the bus idle.
void psx_console_bus_snapshot_read(const uint8_t* in, uint32_t size);
// A main-RAM load waits this long beyond its issue cycle, and keeps the bus busy for a tail that
// the independent instructions after it may hide.
constexpr uint32_t kPsxConsoleRamRead = 4;
constexpr uint32_t kPsxConsoleRamTail = 2;
// Cycles after an I/O load ends by which its bus tail is hidden.
constexpr uint32_t kPsxConsoleTailHiddenFrom = 5;
constexpr uint32_t kPsxConsoleRamWrite = 7;  // a RAM access with its recovery, as two loads in a row
constexpr uint32_t kPsxConsoleQueueDepth = 4;
// Cycles a load at guest cycle `now` (after its issue cycle) waits for the write queue to drain; a
// drain further off than a full queue is left from before a restore and owes nothing.
__attribute__((always_inline)) inline uint32_t psx_console_queue_wait(uint64_t now) {
    const uint64_t d = g_psx_console_bus.drained_at;
    return d > now && d - now <= uint64_t(kPsxConsoleQueueDepth) * kPsxConsoleRamWrite ? uint32_t(d - now) : 0;
}
// Cycles the bus needs after the queue's last write before a load off main RAM can use it.
constexpr uint32_t kPsxConsoleWriteRecovery = 2;
// Cycles a load off main RAM at guest cycle `now` (after its issue cycle) waits for the queue to
// drain and the bus to recover (the queue's writes run back to back, each kPsxConsoleRamWrite long,
// up to drained_at); a drain further off than a full queue is left from before a restore.
__attribute__((always_inline)) inline uint32_t psx_console_io_queue_wait(uint64_t now) {
    const uint64_t d = g_psx_console_bus.drained_at + kPsxConsoleWriteRecovery;
    constexpr uint64_t kFurthest = uint64_t(kPsxConsoleQueueDepth) * kPsxConsoleRamWrite + kPsxConsoleWriteRecovery;
    return d > now && d - now <= kFurthest ? uint32_t(d - now) : 0;
}
// A CPU store to main RAM at guest cycle `now` (after its issue cycle) waits this long for room in
// the queue; once it has room, the queue takes it (its write starts when the writes before it and
// a load's tail are done).
__attribute__((always_inline)) inline uint32_t psx_console_store_wait(uint64_t now) {
    const uint32_t room = (kPsxConsoleQueueDepth - 1) * kPsxConsoleRamWrite;
    const uint32_t wait = psx_console_queue_wait(now);
    return wait > room ? wait - room : 0;
}
__attribute__((always_inline)) inline void psx_console_store_queue(uint64_t now) {
    PsxConsoleBus& bus = g_psx_console_bus;
    uint64_t start = psx_console_queue_wait(now) ? bus.drained_at : now;
    if (bus.load_end <= now && bus.load_end + kPsxConsoleTailHiddenFrom > start)
        start = bus.load_end + kPsxConsoleTailHiddenFrom;
    bus.drained_at = start + kPsxConsoleRamWrite;
}
// The CPU's stores under the console's bus: queued, then written as psx_write_word and the others.
void psx_console_store_word(uint32_t addr, uint32_t value);
void psx_console_store_half(uint32_t addr, uint32_t value);
void psx_console_store_byte(uint32_t addr, uint32_t value);

// Normal and reference profile timing; each returns the part charged after the read.
uint32_t psx_cyc_load_timing(CPUState* cpu, uint32_t addr, uint32_t width, uint32_t rt, uint32_t mask, uint32_t split);
uint32_t t172_memory_before(CPUState* cpu, uint32_t addr, uint32_t width, uint32_t rt, uint32_t mask, uint32_t early,
                            uint32_t split);

// ---- Stall model ----
extern const uint8_t PSX_MULT_TAB24[24];
extern const uint8_t PSX_GTE_LAT_M1[64];
uint32_t psx_mult_latency_s(uint32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);
unsigned psx_gte_cmd_latency(unsigned command_word);
void psx_gte_set(CPUState* cpu, unsigned latency);
// Both answer nonzero where they waited for a command, the only way they move the clock.
uint32_t psx_gte_stall(CPUState* cpu);
uint32_t psx_gte_read(CPUState* cpu, unsigned target);

// ---- Time freeze and uncharged calls ----
extern StoreSwitch<uint32_t, kStoreSwitchRenderPass> g_psx_render_pass_active;

// Filled by the begin operations and read back by the end operations.
struct PsxCycleScopeSave {
    uint64_t count;
    uint64_t deadline;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* acc;
    uint32_t acc_value;
    uint32_t in_service;
    int32_t defer;
    uint32_t gcs_frac;
    uint32_t gcs_mod_open;
    uint32_t gcs_ram_open;
};

typedef void (*PsxFreezeOverrun)();

int psx_cycle_freeze_begin(PsxCycleScopeSave* record, uint64_t budget, PsxFreezeOverrun overrun_handler);
void psx_cycle_freeze_end(PsxCycleScopeSave* record);
int psx_cycle_uncharged_begin(PsxCycleScopeSave* record, uint64_t budget);
uint64_t psx_cycle_uncharged_counted();
int psx_cycle_uncharged_end(PsxCycleScopeSave* record);

// The clock's freeze budget check, run at every frozen re-arm.
void psx_cycle_freeze_budget_check();
