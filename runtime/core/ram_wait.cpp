// Waits on a RAM word: a loop that touches no device and stores nothing, polling a word only an
// interrupt handler changes (a VBlank counter bumped through the kernel's handler chain), perhaps
// counting a time-out register down. Before the devices' next event nothing but the CPU can change
// RAM or raise an interrupt, so every iteration up to then reads what the last one read: the loop
// is moved on to just before that event, its time-out register and the guest's cycles left where
// running it would leave them. Any doubt runs the loop as it is.

#include <cstring>
#include <initializer_list>

#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/device_table.h"
#include "psx/memory.h"
#include "psx/mips_decode.h"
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

// The loop's words: from the poll point forward to its first back-edge (a branch or jump to the poll
// point or before it), and from there its target. Branches out of that span are the loop's exits.
constexpr uint32_t kMaxLoopWords = 64;

// How one word reads the registers and which one it writes; call: the word leaves the loop by a
// call, a return or an exception, so the loop is not judged.
struct Word {
    uint32_t w, op, rs, rt, rd, funct, reads, writes;
    int32_t imm;
    bool call;
};

Word decode(uint32_t w) {
    using namespace mips_decode;
    Word d{w, op_of(w), rs_of(w), rt_of(w), rd_of(w), fn_of(w), registers_read(w), 0, int32_t(simm(w)), false};
    d.writes = 1u << register_written(w);
    const bool jumps_away = d.op == 3 || (d.op == 0 && (d.funct == 8 || d.funct == 9)) || (d.op == 1 && d.rt > 1);
    const bool raises = (d.op == 0 && (d.funct == 12 || d.funct == 13)) || reserved_instruction(w) ||
                        (d.op >= 48 && coprocessor_of(w) >= 0 && coprocessor_of(w) != 2);
    d.call = jumps_away || raises;
    // The pass does not follow a value through a coprocessor: its moves count rt as both.
    if (d.op >= 16 && d.op <= 19) d.reads = d.writes = 1u << d.rt;
    d.reads &= ~1u;
    d.writes &= ~1u;
    return d;
}

// A branch's or jump's target, or none (~0u) for another word.
uint32_t target_of(const Word& d, uint32_t at) {
    if (d.op == 2) return mips_decode::jump_target(d.w, at);
    if (d.op == 1 || (d.op >= 4 && d.op <= 7)) return mips_decode::branch_target(d.w, at);
    return ~0u;
}

// The iterations the pass may take off register r (v now, one off an iteration) with every test of
// it in the loop's words seeing what it saw in the last iteration: a test of r against a bound (zero,
// an immediate or a register the loop does not write) changes its outcome only where r steps past
// one of two values, so the pass stops short of the nearest below v. 0 where a word reads or writes
// r in any other way than its decrement and such a test, or where the decrement is not among them.
uint64_t bound_cap(const CPUState* cpu, uint32_t pc, uint32_t r) {
    // Each word is read and decoded once: those from the poll point on to the back-edge as they are
    // looked for, then those from the back-edge's target up to the poll point and the delay slot.
    Word ahead[kMaxLoopWords];
    uint32_t at = pc, first = 0, found = 0;
    for (uint32_t i = 0;; ++i, at += 4) {
        uint32_t w = 0;
        if (i == kMaxLoopWords || !memory_peek_instruction_word(at, &w)) return 0;
        const Word d = decode(w);
        if (d.call) return 0;
        ahead[found++] = d;
        const uint32_t t = target_of(d, at);
        if (t <= pc) {
            first = t;
            break;
        }
        if (d.op == 2) return 0;
    }
    const uint32_t count = (at + 8 - first) / 4;
    if (count > kMaxLoopWords) return 0;
    Word words[kMaxLoopWords];
    const uint32_t before = (pc - first) / 4;
    // written: by any of the words; late: between the back-edge and the poll point.
    uint32_t written = 0, late = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i >= before && i < before + found) {
            words[i] = ahead[i - before];
        } else {
            uint32_t w = 0;
            if (!memory_peek_instruction_word(first + 4 * i, &w)) return 0;
            words[i] = decode(w);
            if (words[i].call) return 0;
        }
        const Word& d = words[i];
        written |= d.writes;
        if (first + 4 * i < pc || i == count - 1) late |= d.writes;
    }
    const uint32_t bit = 1u << r, v = cpu->gpr[r];
    uint64_t cap = ~uint64_t(0);
    bool decremented = false;
    for (uint32_t i = 0; i < count; ++i) {
        const Word& d = words[i];
        const bool decrement = d.op == 9 && d.rs == r && d.rt == r && d.imm == -1;
        decremented |= decrement;
        if (decrement || !((d.reads | d.writes) & bit)) continue;
        if (d.writes & bit) return 0;
        // The test's bound (an immediate, or a register: 0 for $0) and the two values of r where
        // its outcome differs from the one for the value above: c = bound - below and c1.
        uint32_t other = 0, bound = 0, below = 1, c1 = 0x7FFFFFFFu;
        const bool beq = (d.op == 4 || d.op == 5) && (d.rs == r) != (d.rt == r);
        const bool slt = d.op == 0 && (d.funct == 42 || d.funct == 43) && (d.rs == r) != (d.rt == r);
        if (beq) {
            other = d.rs == r ? d.rt : d.rs;
        } else if ((d.op == 6 || d.op == 7) && d.rs == r) {
            below = 0;  // blez, bgtz: 0 and the sign's
        } else if (d.op == 1 && d.rs == r) {
            // bltz, bgez: -1 and the sign's
        } else if ((d.op == 10 || d.op == 11) && d.rs == r) {
            bound = uint32_t(d.imm);
            if (d.op == 11) c1 = 0xFFFFFFFFu;
        } else if (slt) {
            other = d.rs == r ? d.rt : d.rs;
            if (d.rt == r) below = 0;  // bound < r
            if (d.funct == 43) c1 = 0xFFFFFFFFu;
        } else {
            return 0;
        }
        if (other != 0) {
            if (written & (1u << other)) return 0;
            bound = cpu->gpr[other];
        }
        if (beq) c1 = bound;
        for (const uint32_t c : {bound - below, c1}) {
            const uint32_t steps = v - c;
            if (steps == 0) return 0;
            if (cap > steps - 1u) cap = steps - 1u;
        }
    }
    // Counted down elsewhere (a callee's loop seen from inside): its tests are not in these words.
    if (!decremented) return 0;
    // A back-edge not taken goes on round words past it: taken, its operands hold there what they
    // hold at the poll point (r's outcome is kept by the cap).
    const Word& e = words[count - 2];
    if (e.op == 2) return cap;
    const auto value = [&](uint32_t reg, uint32_t* out) {
        *out = reg == r ? v : cpu->gpr[reg];
        return reg == r || !(late & (1u << reg));
    };
    uint32_t a = 0, b = 0;
    if (!value(e.rs, &a) || ((e.op == 4 || e.op == 5) && !value(e.rt, &b))) return 0;
    bool taken = false;
    switch (e.op) {
        case 1: taken = e.rt == 1 ? int32_t(a) >= 0 : int32_t(a) < 0; break;
        case 4: taken = a == b; break;
        case 5: taken = a != b; break;
        case 6: taken = int32_t(a) <= 0; break;
        case 7: taken = int32_t(a) > 0; break;
    }
    return taken ? cap : 0;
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
        // The time-out's tests see inside the pass what they saw in the last iteration.
        const uint64_t cap = bound_cap(cpu, s_pc, uint32_t(s_progress));
        if (n > cap) n = cap;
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
