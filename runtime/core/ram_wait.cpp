// Waits on a RAM word: a loop that touches no device and stores nothing, polling a word only an
// interrupt handler changes (a VBlank counter bumped through the kernel's handler chain), perhaps
// counting a time-out register down. Before the devices' next event nothing but the CPU can change
// RAM or raise an interrupt, so every iteration up to then reads what the last one read: the loop
// is moved on to just before that event, its time-out register and the guest's cycles left where
// running it would leave them. Any doubt runs the loop as it is.

#include <cstring>

#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/device_table.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "runtime/core/core_internal.h"

CoreRamWaitTrack g_core_ram_wait = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, {}, 0, 0};

namespace {

constexpr uint32_t kMaxQuantum = 32768;
constexpr uint64_t kMaxPass = 1200000;
// A stretch that did not repeat is not looked at again for this many quiet polls: code that
// stores nothing and touches no device (a checksum loop) pays one note in that many.
constexpr uint32_t kCoolPolls = kCoreRamWaitCoolPolls;
constexpr uint32_t kMaxEdges = kCoreRamWaitMaxEdges;

CoreRamWaitTrack& s_track = g_core_ram_wait;
uint64_t& s_stores = s_track.stores;
uint64_t& s_mmio = s_track.mmio;
uint64_t& s_steps = s_track.steps;
uint64_t& s_cycle = s_track.cycle;
uint32_t& s_pc = s_track.pc;
uint32_t& s_have = s_track.have;
uint32_t& s_cool = s_track.cool;
uint32_t& s_edges = s_track.edges;
uint32_t& s_iter_edges = s_track.iter_edges;
uint32_t& s_quantum = s_track.quantum;
uint32_t& s_streak = s_track.streak;
int32_t& s_progress = s_track.progress;
uint32_t (&s_gpr)[32] = s_track.gpr;
uint32_t& s_hi = s_track.hi;
uint32_t& s_lo = s_track.lo;

void snapshot(const CPUState* cpu, uint32_t pc) {
    std::memcpy(s_gpr, cpu->gpr, sizeof s_gpr);
    s_hi = cpu->hi;
    s_lo = cpu->lo;
    s_pc = pc;
    s_cycle = psx_cycle_count;
    s_steps = psx_cycles_event_steps();
    s_have = 1;
    s_edges = 0;
}

void forget(uint32_t cool) {
    s_have = 0;
    s_streak = 0;
    s_quantum = 0;
    s_progress = -1;
    s_iter_edges = 0;
    s_cool = cool;
}

// Registers as the last iteration left them but for one counted down by one: its number, -1 for
// none, -2 when the iteration did anything else.
int32_t progress_since_snapshot(const CPUState* cpu) {
    if (cpu->hi != s_hi || cpu->lo != s_lo) return -2;
    int32_t progress = -1;
    for (int r = 1; r < 32; ++r) {
        if (cpu->gpr[r] == s_gpr[r]) continue;
        if (progress >= 0 || cpu->gpr[r] != s_gpr[r] - 1u) return -2;
        progress = r;
    }
    return progress;
}

void try_pass(CPUState* cpu) {
    // A transfer in flight may write RAM between events.
    if (g_psx_devices.dma_cycles_to_internal_event() != 0xFFFFFFFFu) return;
    // Devices left behind (by deferred reads, or an event already due): brought to now, as the
    // loop's next device access would bring them. An event they step onto may change what the
    // loop reads: the pass waits for iterations after it.
    if (core_devices_synced_cycle() < psx_cycle_count || psx_cycles_eventless_until() <= psx_cycle_count) {
        const uint64_t steps = psx_cycles_event_steps();
        psx_devices_service_to_now();
        if (psx_cycles_event_steps() != steps) {
            s_steps = psx_cycles_event_steps();
            s_streak = 0;
            return;
        }
    }
    const uint64_t until = psx_cycles_eventless_until();
    if (until <= psx_cycle_count) return;
    uint64_t d = psx_idle_cycles_to_next_observable_event();
    if (until - psx_cycle_count < d) d = until - psx_cycle_count;
    const uint64_t synced = core_devices_synced_cycle();
    const uint64_t lag = psx_cycle_count > synced ? psx_cycle_count - synced : 0;
    if (lag >= d) return;
    d -= lag;
    const uint32_t q = s_quantum;
    if (q >= d) return;
    // Stop before the event: the iteration that crosses it must read what it brings.
    uint64_t n = (d - 1) / q;
    if (s_progress >= 0) {
        // The time-out never runs out inside the pass.
        const uint32_t v = cpu->gpr[s_progress];
        if (n > uint64_t(v == 0 ? 0 : v - 1)) n = v == 0 ? 0 : v - 1;
    }
    if (n == 0 || uint64_t(q) * n > kMaxPass) return;
    if (s_progress >= 0) cpu->gpr[s_progress] -= uint32_t(n);
    const uint32_t cycles = uint32_t(uint64_t(q) * n);
    g_ram_wait_count++;
    g_ram_wait_cycles += cycles;
    psx_advance_cycles(cycles);
    snapshot(cpu, s_pc);
    s_streak = 0;
}

}  // namespace

uint64_t g_ram_wait_count = 0;
uint64_t g_ram_wait_cycles = 0;

void core_ram_wait_note(CPUState* cpu, uint32_t pc) {
    // Stores or device accesses since the last note: not a RAM wait (wanted() said so, or the
    // stretch polled a device and took the other pass's way).
    if (g_guest_store_count != s_stores || g_mmio_access_count != s_mmio) {
        s_stores = g_guest_store_count;
        s_mmio = g_mmio_access_count;
        forget(0);
        return;
    }
    if (s_have && pc != s_pc && psx_cycles_event_steps() == s_steps && s_edges < kMaxEdges) {
        // Another poll point of the same loop (its blocks each end at one).
        ++s_edges;
        return;
    }
    if (!s_have || pc != s_pc || psx_cycles_event_steps() != s_steps) {
        // A device event stepped in the last iteration may have changed what it read.
        core_ram_wait_restart(cpu, pc);
        return;
    }
    const int32_t progress = progress_since_snapshot(cpu);
    const uint64_t span = psx_cycle_count - s_cycle;
    if (progress == -2 || span < 1 || span > kMaxQuantum) {
        forget(kCoolPolls);
        return;
    }
    if (s_streak && uint32_t(span) == s_quantum && progress == s_progress && s_edges == s_iter_edges) {
        ++s_streak;
    } else {
        s_quantum = uint32_t(span);
        s_progress = progress;
        s_iter_edges = s_edges;
        s_streak = 1;
    }
    snapshot(cpu, pc);
    if (s_streak >= 3) try_pass(cpu);
}

void core_ram_wait_reset() {
    s_stores = g_guest_store_count;
    s_mmio = g_mmio_access_count;
    forget(0);
}
