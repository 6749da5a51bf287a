/*
 * Answers the guest's VSync query (a0 = -1) natively by replaying the register, stack, cycle,
 * instruction cache and interrupt effects of that path through the guest routine. The try function
 * compares pc with the configured entry and hands over to the enter function, which returns 0
 * before changing a register when it declines, or 1 with cpu->pc at the caller. During a CD-ROM
 * load it can first advance the clock towards the next device event, if the caller's return
 * address is on one of two site lists. Configuration, switches and counters are shared file-level
 * state, so the entry has to be configured before the try function can match.
 */
#include "psx/vsync_query_hle.h"

#include <cstdio>

#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_step.h"
#include "psx/debug_hooks.h"
#include "psx/device_table.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/precise_slicing.h"
#include "psx/video_timing.h"

namespace {

constexpr unsigned kMaxSites = 48;

// The addresses the guest's two pointer variables must hold; the replay reads these registers
// directly.
constexpr uint32_t kGpustat = 0x1F801814, kTimer1 = 0x1F801110;
// Limits in cycles, both inclusive, for one skip. Anything outside them means no skip at all.
constexpr uint32_t kHorizonMin = 65, kHorizonMax = 1200000;
enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };

// An entry of 0 means not configured, and the try function then declines every pc.
uint32_t s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
uint32_t s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
uint32_t s_horizon_sites[kMaxSites], s_extra_horizon_sites[kMaxSites];
unsigned s_horizon_count = 0, s_extra_horizon_count = 0;
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout, s_horizon_hits,
    s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

// Zero, duplicates and anything beyond 48 sites are dropped silently.
void add_site(uint32_t* sites, unsigned& count, uint32_t address) {
    if (address == 0 || count >= kMaxSites) return;
    for (unsigned i = 0; i < count; ++i)
        if (sites[i] == address) return;
    sites[count++] = address;
}

bool listed(const uint32_t* sites, unsigned count, uint32_t address) {
    for (unsigned i = 0; i < count; ++i)
        if (sites[i] == address) return true;
    return false;
}

constexpr uint32_t bit(uint32_t reg) { return 1u << reg; }

// A timed word load into rt whose base register is base.
uint32_t load(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t base) {
    // The base register is passed as a bit mask: base 29 becomes 0x20000000.
    return psx_cyc_load_word_slow(cpu, address, rt, bit(base));
}

// A word store of register rt at sp + offset.
void store(CPUState* cpu, uint32_t pc, uint32_t offset, uint32_t rt) {
    g_debug_last_store_pc = pc;
    cpu->write_word(cpu->gpr[SP] + offset, cpu->gpr[rt]);
    psx_cyc_step(cpu, bit(SP) | bit(rt));
}

// Skips ahead to the next device event while a CD-ROM load runs and the caller may.
void horizon(CPUState* cpu) {
    if (!s_horizon_enabled || !g_psx_devices.cdrom_load_in_progress()) return;
    const uint32_t ra = cpu->gpr[RA];
    // An address on both lists counts as kind 1, so the switch for the extra list can't turn it
    // off.
    const int kind = listed(s_horizon_sites, s_horizon_count, ra)               ? 1
                     : listed(s_extra_horizon_sites, s_extra_horizon_count, ra) ? 2
                                                                                : 0;
    if (!(s_horizon_any || kind == 1 || (kind == 2 && s_extra_horizon_enabled))) return;
    uint32_t g = cycles_to_next_event();
    // An event within 64 cycles is too near to be worth a skip, so the distance to the CD-ROM
    // interrupt is tried instead. If the next event is 40 cycles away and the interrupt 5000, the
    // clock moves by 5000; at 2000000 it would not move.
    if (g <= 64) g = g_psx_devices.cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (g < kHorizonMin || g > kHorizonMax) return;
    psx_advance_cycles(g);
    if (kind == 2) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += g;
    } else {
        // Also counts callers on neither list, which get here when s_horizon_any is set.
        ++s_horizon_hits;
        s_horizon_cycles += g;
    }
}

}  // namespace

void psx_vsync_query_hle_configure(uint32_t entry, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache) {
    s_cfg_func = entry;
    s_cfg_counter = counter;
    s_cfg_gpustat_ptr = gpustat_ptr;
    s_cfg_timer1_ptr = timer1_ptr;
    s_cfg_timer1_cache = timer1_cache;
}

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc) {
    if (s_cfg_func == 0 || pc != s_cfg_func) return 0;
    return psx_vsync_query_hle_enter(cpu, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                     s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t entry, uint32_t counter, uint32_t gpustat_ptr,
                              uint32_t timer1_ptr, uint32_t timer1_cache) {
    // Each call ends in exactly one of s_handled and the three fallback counters, so those four
    // add up to s_calls.
    ++s_calls;
    // The replay covers a0 = -1 alone; other arguments take other paths through the routine.
    if (!s_enabled || cpu->gpr[A0] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (g_psx_precise_slice) {
        ++s_fallback_diagnostic;
        return 0;
    }
    // If the pointer variables hold anything else, the replay's fixed register addresses would not
    // match what the guest code reads.
    if (cpu->read_word(gpustat_ptr) != kGpustat || cpu->read_word(timer1_ptr) != kTimer1) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    // Runs before the replay, so the counter is loaded after the skipped time has passed.
    horizon(cpu);

    uint32_t* r = cpu->gpr;
    // One fetch stands at the start of each 16-byte block the guest path enters, followed by the
    // steps of that block's instructions. Moving a fetch or a step changes the guest's timing.
    psx_icache_fetch(cpu, entry);
    r[V0] = 0x80090000u;
    psx_cyc_step(cpu, bit(V0));
    r[V0] = load(cpu, gpustat_ptr, V0, V0);
    r[V1] = 0x80090000u;
    psx_cyc_step(cpu, bit(V1));
    r[V1] = load(cpu, timer1_ptr, V1, V1);
    psx_icache_fetch(cpu, entry + 0x10);
    // The frame is really written to guest memory, because interrupts are checked while it is in
    // use. The stores below are relative to the lowered sp.
    r[SP] -= 32;
    psx_cyc_step(cpu, bit(SP));
    store(cpu, entry + 0x14, 24, RA);
    store(cpu, entry + 0x18, 20, S1);
    store(cpu, entry + 0x1C, 16, S0);
    psx_icache_fetch(cpu, entry + 0x20);
    // The register values themselves are not kept; their reads time and catch up the devices.
    load(cpu, kGpustat, S0, V0);
    // This zero is scratch: the epilogue reloads s0 from the stack.
    r[S0] = 0;
    load(cpu, kTimer1, V0, V1);
    r[V0] = 0;
    r[V1] = 0x80090000u;
    psx_cyc_step(cpu, bit(V1));
    r[V1] = load(cpu, timer1_cache, V1, V1);
    psx_icache_fetch(cpu, entry + 0x30);
    psx_cyc_step(cpu, 0);
    r[V0] = r[V0] - r[V1];
    psx_cyc_step(cpu, bit(V0) | bit(V1));
    psx_cyc_step(cpu, bit(A0));  // the branch on a0, taken
    // Also scratch, as v0 and s1 are both loaded again below; what the caller keeps is v0 from the
    // counter and v1 from the timer cache.
    r[S1] = r[V0] & 0xFFFFu;
    psx_cyc_step(cpu, bit(S1) | bit(V0));
    // Interrupts are checked where the guest path changes blocks, with the address at which the
    // guest goes on.
    psx_check_interrupts_at(cpu, entry + 0x40);
    psx_icache_fetch(cpu, entry + 0x40);
    r[V0] = 0x80090000u;
    psx_cyc_step(cpu, bit(V0));
    // The routine's result: the counter value.
    r[V0] = load(cpu, counter, V0, V0);
    psx_cyc_step(cpu, 0);  // the jump to the epilogue
    psx_cyc_step(cpu, 0);  // its delay slot
    psx_check_interrupts_at(cpu, entry + 0x130);
    psx_icache_fetch(cpu, entry + 0x130);
    // The saved registers come back from guest memory at the offsets used by the stores, so the
    // loads are timed too.
    r[RA] = load(cpu, r[SP] + 24, RA, SP);
    r[S1] = load(cpu, r[SP] + 20, S1, SP);
    r[S0] = load(cpu, r[SP] + 16, S0, SP);
    r[SP] += 32;
    psx_cyc_step(cpu, bit(SP));
    psx_icache_fetch(cpu, entry + 0x140);
    psx_cyc_step(cpu, bit(RA));  // jr ra
    psx_cyc_step(cpu, 0);        // its delay slot
    psx_check_interrupts_at(cpu, r[RA]);
    cpu->pc = r[RA];
    return 1;
}

// The setters turn any nonzero value into 1 and return what was stored.
int psx_vsync_query_hle_set_enabled(int on) { return int(s_enabled = on ? 1 : 0); }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return int(s_horizon_enabled = on ? 1 : 0); }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return int(s_extra_horizon_enabled = on ? 1 : 0); }
int psx_vsync_query_hle_set_horizon_any(int on) { return int(s_horizon_any = on ? 1 : 0); }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address) {
    add_site(s_horizon_sites, s_horizon_count, return_address);
}

void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address) {
    add_site(s_extra_horizon_sites, s_extra_horizon_count, return_address);
}

int psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
    using ull = unsigned long long;
    // Writes bare key and value pairs without braces, for the caller to embed. The result is that
    // of snprintf: the full length needed, which is size or more when the text was cut.
    return std::snprintf(buffer, size,
                         "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                         "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                         "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                         "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                         int(s_enabled), int(s_horizon_enabled), int(s_extra_horizon_enabled), int(s_horizon_any),
                         ull(s_calls), ull(s_handled), ull(s_fallback_mode), ull(s_fallback_diagnostic),
                         ull(s_fallback_layout), s_horizon_count, ull(s_horizon_hits), ull(s_horizon_cycles),
                         s_extra_horizon_count, ull(s_extra_horizon_hits), ull(s_extra_horizon_cycles));
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
