// Idle skip: recognises a busy-wait loop at an interrupt poll point and moves guest time forward
// to the next event the loop could observe, adjusting its counter as if the iterations had run.
// Every doubt resets the tracking: running the loop normally is always correct. A loop whose only
// I/O is loads that a device event alone can change (a VSync or interrupt poll) is skipped too, but
// only up to just before the devices' next event, so every skipped load would have read the same.

#include <algorithm>
#include <cstring>

#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/device_table.h"
#include "psx/dma_context.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/reference_raster.h"
#include "psx/switches.h"
#include "psx/video_timing.h"
#include "runtime/core/core_internal.h"

QuietSwitch<int32_t> g_idle_skip_enabled{-1};
int32_t g_idle_skip_ext = -1;
uint32_t g_idle_note_suppress = 0;
uint32_t g_idle_skip_last_pc = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_quantum = 0;
uint64_t g_idle_waits_noted = 0;

namespace {
constexpr int32_t kNone = -2;
constexpr uint32_t kNoStore = 0xFFFFFFFFu;
constexpr uint32_t kMaxSites = 16;
constexpr uint32_t kMaxStreak = 1000000;
constexpr uint64_t kMaxSkip = 1200000;

uint32_t s_idle_audited_only = 0;
uint32_t s_idle_sites[kMaxSites];
uint32_t s_idle_site_count = 0;
PsxIdleHostWriter s_idle_host_write = nullptr;
uint32_t s_dummy_flag = 0, s_dummy_addr = kNoStore, s_dummy_val = kNoStore;
uint32_t* s_track = &s_dummy_flag;
uint32_t* s_last_addr = &s_dummy_addr;
uint32_t* s_last_val = &s_dummy_val;
bool s_real_tracker = false;

uint32_t s_idle_pc = 0;
uint32_t s_idle_have_snap = 0;
uint32_t s_idle_gpr[32];
uint32_t s_idle_hi = 0, s_idle_lo = 0;
uint32_t s_idle_store_addr = kNoStore, s_idle_store_val = 0;
uint64_t s_idle_last_cycle = 0, s_idle_last_stores = 0, s_idle_last_mmio = 0, s_idle_last_waits = 0;
uint64_t s_idle_last_status_waits = 0;
uint64_t s_idle_last_events = 0, s_idle_last_holds = 0;
uint32_t s_idle_edges = 0, s_idle_iter_edges = 0;
uint32_t s_idle_quantum = 0;
int32_t s_idle_progress_reg = kNone;
int32_t s_idle_progress_delta = 0;
uint32_t s_idle_mem_progress = 0;
uint32_t s_idle_streak = 0;
// The iteration's I/O was event-wait loads only (and there was some).
uint32_t s_idle_polls = 0;
// The reach the tracking was gathered under; a change starts it over.
int s_idle_reach = 0;
// What an iteration's length depends on besides its registers and what its loads read: the CPU's
// load credits and pending load, the multiplier's and the GTE's busy time and the bus's last load
// tail, counted from now.
struct LoopTiming {
    uint8_t load[sizeof(CPUState) - offsetof(CPUState, load_credit)];
    uint64_t muldiv, gte;
    int64_t bus_tail;
};

// Register sets and timing bytes copied and compared sixteen bytes at a time, in line: a back edge
// pays more for memcmp's call and a string move's start than for the words themselves.
typedef uint32_t Lanes __attribute__((vector_size(16)));
inline Lanes lanes_at(const void* p, size_t at) {
    Lanes v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + at, sizeof v);
    return v;
}
template <size_t kBytes>
inline void copy_lanes(void* to, const void* from) {
    static_assert(kBytes % 8 == 0);
    size_t i = 0;
#pragma GCC unroll 16
    for (; i + 16 <= kBytes; i += 16) {
        const Lanes v = lanes_at(from, i);
        std::memcpy(static_cast<uint8_t*>(to) + i, &v, sizeof v);
    }
    if (i < kBytes) std::memcpy(static_cast<uint8_t*>(to) + i, static_cast<const uint8_t*>(from) + i, 8);
}
template <size_t kBytes>
inline bool same_lanes(const void* a, const void* b) {
    static_assert(kBytes % 16 == 0);
    Lanes d = lanes_at(a, 0) ^ lanes_at(b, 0);
#pragma GCC unroll 16
    for (size_t i = 16; i < kBytes; i += 16) d |= lanes_at(a, i) ^ lanes_at(b, i);
    typedef uint64_t Halves __attribute__((vector_size(16)));
    const Halves h = reinterpret_cast<Halves>(d);
    return (h[0] | h[1]) == 0;
}

LoopTiming loop_timing(const CPUState* cpu) {
    LoopTiming t;
    copy_lanes<sizeof t.load>(t.load, &cpu->load_credit);
    const uint64_t now = psx_cycle_count;
    t.muldiv = cpu->muldiv_busy_until > now ? cpu->muldiv_busy_until - now : 0;
    t.gte = cpu->gte_busy_until > now ? cpu->gte_busy_until - now : 0;
    // The loop's next load comes a cycle after the back edge at the earliest: a tail that ends
    // hiding by then holds it no more than one ended long ago.
    constexpr int64_t kSpent = 1 - int64_t(kPsxConsoleTailHiddenFrom);
    const uint64_t end = g_psx_console_bus.load_end;
    t.bus_tail = end + kPsxConsoleTailHiddenFrom > now + 1 ? int64_t(end - now) : kSpent;
    return t;
}

bool same_timing(const LoopTiming& a, const LoopTiming& b) {
    return std::memcmp(a.load, b.load, sizeof a.load) == 0 && a.muldiv == b.muldiv && a.gte == b.gte &&
           a.bus_tail == b.bus_tail && psx_console_queue_wait(psx_cycle_count) == 0;
}

// The last poll loop passed: its back edge, its iteration's cycles, the registers it keeps and
// the timing its back edge left. A device event inside the loop (a walk moving words, a draw
// ending) breaks its streak, but the loop goes on the same: one quiet iteration like it is enough
// to pass it again, and none when the iteration that met the event left the registers and the
// timing as the passed ones did and its one load reads now what the passed ones read.
struct PassedPoll {
    bool valid;
    uint32_t pc, quantum, hi, lo;
    uint32_t gpr[32];
    LoopTiming timing;
    uint32_t read_value;
};
PassedPoll s_passed_poll{};
// A poll loop's iteration that met one device event of its own: the walk of a list reading an empty
// node's header, which holds the bus and spaces the walk's next step by as many cycles as the
// iteration takes. The iteration before it met one like it, the same distance after its back edge.
struct NodeStride {
    bool valid;
    uint64_t at;  // the note's cycle, after any pass
    uint32_t quantum, hold, due;
    LoopTiming timing;
};
NodeStride s_node_stride{};
// The snapshot's registers are the passed poll's: a back edge that left them as they were needs no
// second comparison with the passed ones.
bool s_snap_is_passed = false;
// The iteration just noted resumes the passed loop although events came after its load.
bool s_resumed_after_events = false;
// The cycle up to which GPUSTAT stays as it was at the last note of a poll loop: a draw's end changes
// it at no device event, so an iteration whose load came before that end and whose note after it
// read what the loop no longer reads.
uint64_t s_poll_status_until = 0;

bool ext_enabled() {
    if (g_idle_skip_ext < 0) g_idle_skip_ext = psx_switches().core.idle_skip_ext;
    return g_idle_skip_ext == 1;
}

bool is_site(uint32_t pc) {
    for (uint32_t i = 0; i < s_idle_site_count; ++i)
        if (s_idle_sites[i] == pc) return true;
    return false;
}

void clear_tracking() {
    s_passed_poll.valid = false;
    s_node_stride.valid = false;
    s_idle_pc = 0;
    s_idle_have_snap = 0;
    s_idle_edges = 0;
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = kNone;
    s_idle_progress_delta = 0;
    s_idle_mem_progress = 0;
}

void reset_pattern() {
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_delta = 0;
    s_idle_mem_progress = 0;
    s_idle_progress_reg = kNone;
    s_idle_polls = 0;
}

void mark_now() {
    s_idle_last_cycle = psx_cycle_count;
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
    s_idle_last_waits = g_mmio_event_wait_reads;
    s_idle_last_status_waits = g_mmio_status_wait_reads;
    s_idle_last_events = g_psx_event_steps;
    s_idle_last_holds = g_psx_bus_hold_cycles;
}

// I/O since the last note: 0 none, 1 only loads that wait for a device event, 2 anything else.
int io_since_note() {
    const uint64_t all = g_mmio_access_count - s_idle_last_mmio;
    if (all == 0) return 0;
    return all == g_mmio_event_wait_reads - s_idle_last_waits ? 1 : 2;
}

void restart(uint32_t pc) {
    s_passed_poll.valid = false;
    s_node_stride.valid = false;
    s_idle_pc = pc;
    s_idle_have_snap = 0;
    reset_pattern();
    s_idle_edges = 0;
    s_idle_store_addr = kNoStore;
    mark_now();
}

void snapshot_regs(const CPUState* cpu) {
    s_snap_is_passed = false;
    copy_lanes<sizeof s_idle_gpr>(s_idle_gpr, cpu->gpr);
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
}

void first_snapshot(const CPUState* cpu, uint32_t pc, uint32_t addr, uint32_t val) {
    const int io = io_since_note();
    if (io == 2 || (io == 1 && addr != kNoStore)) {
        restart(pc);
        return;
    }
    snapshot_regs(cpu);
    s_idle_store_addr = addr;
    s_idle_store_val = val;
    reset_pattern();
    s_idle_edges = 0;
    s_idle_iter_edges = 0;
    s_idle_have_snap = 1;
    mark_now();
}

// What the back edge's note asked about GPUSTAT's next change: the answer, and the cycle and the
// devices' synced cycle it was asked at. Where neither has moved since, no catch-up came between
// and the GPU stands as it did, so the pass takes that answer instead of asking again. A loop that
// read no GPUSTAT asks for a draw's end alone: bit 31's line changes are nothing it can see. Its
// note keeps no answer (asked: false): the draw's end is asked only where a pass comes that far.
struct StatusAsk {
    uint32_t cycles;
    uint64_t at, synced;
    bool reads_status;
    bool asked;
};

uint32_t ask_status_change(bool reads_status) {
    return reads_status ? g_psx_devices.gpu_status_cycles_to_change() : g_psx_devices.gpu_draw_cycles_to_change();
}

uint32_t gpu_status_cycles_to_change(const StatusAsk& ask) {
    if (ask.asked && ask.at == psx_cycle_count_now() && ask.synced == core_devices_synced_cycle()) return ask.cycles;
    return ask_status_change(ask.reads_status);
}

// Cycles before the devices' next event (any source, masked or not, and the GPU's queue), for a
// loop that polls: its loads read devices kept behind until then. 0 when unknown.
uint32_t cycles_before_device_event(const StatusAsk& status) {
    // An event the devices stepped to after the loop's last load (under the reference profile they
    // step at the loads themselves) may have changed what the next load reads: that pass runs,
    // unless the word was read again.
    if (core_event_since_wait_read() && !s_resumed_after_events) return 0;
    const uint64_t until = psx_cycles_eventless_until();
    if (until <= psx_cycle_count) return 0;
    // The port's legacy interrupt counts down on I_STAT loads, not on cycles.
    if (g_psx_devices.sio_cycles_to_irq(0xFFFFFFFFu) != 0xFFFFFFFFu) return 0;
    // A running draw's end changes GPUSTAT at its own cycle, no device event.
    const uint64_t draw = gpu_status_cycles_to_change(status);
    const uint64_t d = std::min(until - psx_cycle_count, draw);
    return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d);
}

// as_passed: the registers stand as the snapshot holds them, and it holds the passed poll's.
void try_skip(CPUState* cpu, const StatusAsk& status, bool as_passed) {
    // A chopped transfer's windows meet each pass's loads: every pass runs.
    if (g_dma_chop_bus.words) return;
    // Waits on device loads alone: a loop counting a register or memory down is the idle skip's.
    if (s_idle_reach == 1 && (!s_idle_polls || s_idle_progress_reg >= 0 || s_idle_mem_progress)) return;
    // A poll whose devices stepped an event since its load stops at once (a catch-up steps events
    // and never forgets one): of the distances below only the catch-up to a deferred read is kept.
    if (s_idle_polls && core_event_since_wait_read() && !s_resumed_after_events) {
        core_sync_deferred_reads_leaving_others();
        return;
    }
    uint32_t d = psx_idle_cycles_to_next_observable_event();
    // Stop before the event: the iteration that crosses it must read what it brings.
    const uint32_t before = s_idle_polls ? cycles_before_device_event(status) : 0xFFFFFFFFu;
    if (before == 0) return;
    const bool edges = s_idle_iter_edges != 0;
    if (edges || s_idle_mem_progress || s_idle_polls) {
        // The interrupt sources count from where the devices stand, the devices' next event and a
        // draw's end from now.
        const uint64_t synced = core_devices_synced_cycle();
        const uint64_t lag = psx_cycle_count > synced ? psx_cycle_count - synced : 0;
        if (lag >= d) return;
        d -= uint32_t(lag);
    }
    d = before < d ? before : d;
    const uint32_t q = s_idle_quantum;
    if (q >= d) return;
    uint64_t n = edges || s_idle_polls ? (d - 1) / q : (uint64_t(d) + q - 1) / q;
    if (s_idle_progress_reg >= 0) {
        const uint32_t v = cpu->gpr[s_idle_progress_reg];
        const uint64_t cap = v == 0 ? 0 : v - 1;
        if (n > cap) n = cap;
    }
    uint32_t mem_v = 0;
    if (s_idle_mem_progress) {
        mem_v = s_idle_store_val;
        if (mem_v <= 1) return;
        if (n > mem_v - 1) n = mem_v - 1;
    }
    if (n == 0 || uint64_t(q) * n > kMaxSkip) return;
    const LoopTiming timing = loop_timing(cpu);
    if (s_idle_progress_reg >= 0) cpu->gpr[s_idle_progress_reg] -= uint32_t(n);
    if (s_idle_mem_progress && s_idle_host_write) s_idle_host_write(s_idle_store_addr, mem_v - uint32_t(n));
    const uint32_t cycles = uint32_t(uint64_t(q) * n);
    g_idle_skip_last_pc = s_idle_pc;
    g_idle_skip_count++;
    g_idle_skip_cycles += cycles;
    g_idle_skip_last_quantum = q;
    psx_advance_cycles(cycles);
    // Each passed iteration of a poll made its I/O load at the same point: the last one's tail
    // lies as far behind the new back edge as it did behind the old one.
    if (s_idle_polls && g_psx_console_bus.load_end) g_psx_console_bus.load_end += cycles;
    s_idle_streak = 0;
    const bool passed_poll = s_idle_polls && !edges && !s_idle_mem_progress && s_idle_progress_reg < 0;
    // A pass that counted no register down leaves them as the snapshot and the passed poll hold them.
    if (!(passed_poll && as_passed)) snapshot_regs(cpu);
    if (passed_poll) {
        s_passed_poll.valid = true;
        s_passed_poll.pc = s_idle_pc;
        s_passed_poll.quantum = q;
        if (!as_passed) {
            s_passed_poll.hi = cpu->hi;
            s_passed_poll.lo = cpu->lo;
            copy_lanes<sizeof s_passed_poll.gpr>(s_passed_poll.gpr, cpu->gpr);
            s_snap_is_passed = true;
        }
        s_passed_poll.timing = timing;
        s_passed_poll.read_value = mmio_wait_read_value();
    }
    if (s_idle_mem_progress) {
        s_idle_store_val = mem_v - uint32_t(n);
    } else {
        s_idle_store_addr = kNoStore;
    }
    s_idle_have_snap = 1;
    mark_now();
}

// The registers are the last passed poll loop's (as_passed: known to be).
bool has_passed_regs(const CPUState* cpu, bool as_passed) {
    const PassedPoll& p = s_passed_poll;
    return as_passed || (p.hi == cpu->hi && p.lo == cpu->lo && same_lanes<sizeof p.gpr>(p.gpr, cpu->gpr));
}

// The iteration just ended is one of the last passed poll loop's: its back edge, cycles and registers.
bool is_passed_poll(const CPUState* cpu, uint32_t pc, uint32_t quantum, bool as_passed) {
    const PassedPoll& p = s_passed_poll;
    return p.valid && p.pc == pc && p.quantum == quantum && has_passed_regs(cpu, as_passed);
}

// The iteration just ended, however long it took, left the loop where the last pass left it: the
// next one is one of the passed iterations.
bool resumes_passed_poll(const CPUState* cpu, uint32_t pc, bool as_passed) {
    const PassedPoll& p = s_passed_poll;
    // Cheapest first: a walk still moving words leaves no room for one iteration.
    if (!p.valid || p.pc != pc || psx_cycles_eventless_until() <= psx_cycle_count + p.quantum) return false;
    if (g_mmio_event_wait_reads - s_idle_last_waits != 1 || mmio_wait_read_value() != p.read_value) return false;
    if (!has_passed_regs(cpu, as_passed) || !same_timing(p.timing, loop_timing(cpu))) return false;
    if (!core_event_since_wait_read()) return true;
    return s_resumed_after_events = mmio_wait_read_reads_the_same();
}

// Iterations of a poll loop in step with a list walk through empty nodes: each meets the walk's
// next header at the same point and is held as long, reading the same word. Passed node by node,
// the devices stepped over each header as the iteration would step them, the cycles they hold
// the CPU off the bus counted inside the iteration's own; it stops where any node, device or
// interrupt could make the next iteration differ. Once an iteration has found the other devices'
// next event, the empty nodes after it that lie short of that event, the periodic work and the
// pass's end go in one catch-up: each iteration's tests would pass on them (the DMA's own next
// event is each node's spacing, the channel stays busy, each header holds the bus alike) and no
// device, sample or periodic service would run between them.
void pass_empty_nodes(const NodeStride& s) {
    const uint64_t start = psx_cycle_count;
    if (psx_cycle_count_now() != start || g_dma_chop_bus.words) return;
    if (psx_console_queue_wait(start) != 0 || !mmio_wait_read_reads_the_same()) return;
    // Nothing is due before now: the devices come up to it as the next load would bring them.
    psx_devices_service_to_now();
    if (psx_cycle_count != start) return;
    const uint32_t q = s.quantum;
    // No other device's event before the iteration after the next has met its header.
    if (g_psx_devices.dma_cycles_to_internal_event() != s.due || psx_devices_cycles_to_event_but_dma() <= s.due + 2 * q)
        return;
    const uint32_t d = psx_idle_cycles_to_next_observable_event();
    uint64_t n = (d - 1) / q;
    if (uint64_t(q) * n > kMaxSkip) n = kMaxSkip / q;
    const uint64_t events = g_psx_event_steps;
    // The cycle before which no device but the DMA has an event, as the last header's test found
    // it (0 before the first).
    uint64_t others_until = 0;
    for (uint64_t k = 0; k < n;) {
        const uint64_t back_edge = psx_cycle_count;
        const uint64_t first = back_edge + s.due;
        if (psx_cycles_eventless_until() != first) break;
        uint64_t most = 1;
        // The deadline at the header (neither capped nor a sample's), the others behind and no sampler.
        if (others_until && psx_next_service_cycle == first && core_others_lag() &&
            !(psx_cycle_sample_period && psx_cycle_sample_hook)) {
            most = n - k;
            // Every header but the last leaves the others more than two iterations ahead, and none
            // reaches the periodic work.
            if (others_until != ~uint64_t(0))
                most = others_until > first + 2 * q ? std::min(most, (others_until - first - q - 1) / q + 1) : 1;
            const uint64_t periodic = psx_cycles_periodic_due();
            most = periodic > first ? std::min(most, (periodic - first - 1) / q + 1) : 1;
        }
        const uint32_t m = g_psx_devices.dma_walk_empty_nodes_ahead(uint32_t(std::min<uint64_t>(most, 0xFFFFu)));
        if (m == 0) break;
        const uint64_t last = first + uint64_t(m - 1) * q;
        psx_cycle_count = last;
        const uint64_t held = psx_devices_catch_up_holding_off();
        if (held != m * s.hold || g_psx_event_steps != events + k + m || !mmio_wait_read_reads_the_same()) {
            // Not a header like the last: the CPU resumes after the hold as the iteration would.
            psx_cycle_count = last + (held == ~uint64_t(0) ? 0 : held);
            break;
        }
        // The walk's next header as far ahead as this one was, nothing else before the next but one.
        bool next_alike = false;
        others_until = 0;
        if (g_psx_devices.dma_cycles_to_internal_event() == q) {
            const uint32_t others = psx_devices_cycles_to_event_but_dma();
            next_alike = others > 2 * q;
            others_until = others == 0xFFFFFFFFu ? ~uint64_t(0) : last + others;
        }
        psx_cycle_count = back_edge + uint64_t(m) * q;
        if (g_psx_console_bus.load_end) g_psx_console_bus.load_end += uint64_t(m) * q;
        // The cycle sampler's point or the deadline's cap, served as the iteration's charge would.
        if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_deadline();
        k += m;
        if (!next_alike) break;
    }
    if (psx_cycle_count == start) return;
    g_idle_skip_last_pc = s_idle_pc;
    g_idle_skip_count++;
    g_idle_skip_cycles += psx_cycle_count - start;
    mark_now();
}

// The iteration after a pass of a poll on a DMA control word, where a lone list walk waits for room
// in the GPU's queue that comes inside that iteration with a header's delay still to pay: the room's
// cycle moves no word and holds nothing, and no device, interrupt or periodic work comes due before
// the iteration ends, so it runs as a passed one whichever of its charges brings the devices up.
// The devices step to the room's cycle and the CPU moves on to the next back edge.
void pass_queue_room(uint32_t q) {
    const uint64_t back_edge = psx_cycle_count;
    if (psx_cycle_count_now() != back_edge || g_dma_chop_bus.words || g_reference_timing_model) return;
    if (!psx_switches().gpu.dma_model.empty() || psx_console_queue_wait(back_edge) != 0) return;
    if (!mmio_wait_read_reads_the_same() || !g_psx_devices.dma_walk_waits_alone()) return;
    const uint64_t room = back_edge + g_psx_devices.gpu_queue_cycles_to_event();
    if (room > back_edge + q || psx_cycles_eventless_until() != room || psx_next_service_cycle != room) return;
    if (psx_cycles_periodic_due() <= back_edge + q) return;
    if (room + uint32_t(g_psx_devices.dma_walk_delay_after_room()) <= back_edge + q) return;
    // Every other device's next event lies past the iteration (a masked distance is no nearer than
    // the device's own): of the events the loop can see, only a DMA interrupt may come sooner. Where
    // the devices stand behind and would come up to now in one quiet step, the catch-up to the room
    // takes that step too.
    const bool alike = core_devices_wait_behind_for_room(room, q);
    if (!alike) {
        // The devices come up to now as the next load would bring them; nothing is due before the
        // room. Those the walk does not feed may stay behind, as the pass's catch-up leaves them:
        // their next event lies past the room, and whoever reads them brings them up.
        core_devices_service_to_now_leaving_others();
        if (psx_cycle_count != back_edge || psx_next_service_cycle != room || psx_cycles_eventless_until() != room)
            return;
        if (psx_devices_cycles_to_event_but_walk() <= q) return;
        if (g_psx_devices.dma_cycles_to_deliverable_irq(g_core_i_mask) <= q) return;
    }
    psx_cycle_count = room;
    if (alike) {
        core_devices_wait_for_room_holding_off(room);
    } else {
        psx_devices_catch_up_holding_off();
    }
    // The iterations after it up to the walk's next word, or anything else due, meet nothing. The
    // deadline just set stands at the devices' next event, no later than any event the loop can see.
    const uint64_t limit =
        std::min({psx_cycles_eventless_until(), uint64_t(psx_next_service_cycle), psx_cycles_periodic_due()});
    const uint64_t next = back_edge + q;
    // The gap fits 32 bits nearly always, and a 32-bit divide is the cheaper one.
    const uint64_t gap = limit > next ? limit - next - 1 : 0;
    const uint64_t whole = gap <= 0xFFFFFFFFu ? uint32_t(gap) / q : gap / q;
    const uint64_t cycles = limit > next ? q + whole * q : q;
    psx_cycle_count = back_edge + cycles;
    if (g_psx_console_bus.load_end) g_psx_console_bus.load_end += cycles;
    if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_deadline();
    g_idle_skip_cycles += cycles;
    mark_now();
}

void compare(CPUState* cpu, uint32_t pc, bool store, uint32_t addr, uint32_t val) {
    const int io = io_since_note();
    if (io == 2 || (io == 1 && store)) {
        restart(pc);
        return;
    }
    const uint32_t polls = io == 1 ? 1 : 0;
    bool ok = cpu->hi == s_idle_hi && cpu->lo == s_idle_lo;
    int32_t progress = -1;
    int changed = 0;
    // A poll's registers come back unchanged: one compare of the block settles most back edges. (A
    // changed r0 alone is no change the walk below counts, and it finds none.)
    const bool same = same_lanes<sizeof s_idle_gpr>(cpu->gpr, s_idle_gpr);
    // Every register as the snapshot holds it: the snapshot stays, and it stands for the passed
    // poll's registers where it holds them.
    const bool unchanged = ok && same;
    const bool as_passed = unchanged && s_snap_is_passed;
    for (int r = 1; r < 32 && ok && !same; ++r) {
        if (cpu->gpr[r] == s_idle_gpr[r]) continue;
        if (++changed > 1 || cpu->gpr[r] != s_idle_gpr[r] - 1) ok = false;
        progress = r;
    }
    uint32_t mem = 0;
    if (ok) {
        if (!store) {
            ok = s_idle_store_addr == kNoStore;
        } else {
            ok = s_idle_store_addr != kNoStore && addr == s_idle_store_addr && val == s_idle_store_val - 1 && val > 1 &&
                 (progress < 0 || cpu->gpr[progress] == val);
            mem = ok ? 1 : 0;
        }
    }
    const uint64_t span = psx_cycle_count - s_idle_last_cycle;
    const uint32_t quantum = uint32_t(span);
    if (ok && (quantum < 1 || quantum > 32768)) ok = false;
    const int32_t delta = progress >= 0 ? -1 : 0;
    // A draw's end between the last back edge and this one matters only to a loop that reads GPUSTAT.
    const bool status_stood =
        psx_cycle_count < s_poll_status_until || g_mmio_status_wait_reads == s_idle_last_status_waits;
    StatusAsk status{0, ~0ull, 0, true, false};
    // A loop that changed starts its streak over: no answer is needed before its next back edge.
    if (polls && ok) {
        const bool reads_status = g_mmio_status_wait_reads != s_idle_last_status_waits;
        status.reads_status = reads_status;
        // Without the line bit's changes the answer holds for no later GPUSTAT load.
        if (reads_status) {
            status = {ask_status_change(true), psx_cycle_count_now(), core_devices_synced_cycle(), true, true};
            s_poll_status_until = psx_cycle_count + status.cycles;
        } else {
            s_poll_status_until = 0;
        }
    } else {
        s_poll_status_until = 0;
    }
    const bool passed_again = ok && polls && progress < 0 && !mem && !s_idle_edges && status_stood;
    if (!ok) {
        s_passed_poll.valid = false;
        reset_pattern();
    } else if (passed_again &&
               (is_passed_poll(cpu, pc, quantum, as_passed) || resumes_passed_poll(cpu, pc, as_passed))) {
        s_idle_quantum = s_passed_poll.quantum;
        s_idle_progress_reg = -1;
        s_idle_progress_delta = 0;
        s_idle_mem_progress = 0;
        s_idle_polls = 1;
        s_idle_streak = 4;
    } else if (quantum == s_idle_quantum && progress == s_idle_progress_reg && delta == s_idle_progress_delta &&
               mem == s_idle_mem_progress && s_idle_edges == s_idle_iter_edges && polls == s_idle_polls) {
        if (s_idle_streak < kMaxStreak) s_idle_streak++;
    } else {
        s_idle_quantum = quantum;
        s_idle_progress_reg = progress;
        s_idle_progress_delta = delta;
        s_idle_mem_progress = mem;
        s_idle_polls = polls;
        s_idle_streak = 1;
    }
    s_idle_store_addr = store ? addr : kNoStore;
    s_idle_store_val = store ? val : 0;
    if (!unchanged) snapshot_regs(cpu);
    s_idle_iter_edges = s_idle_edges;
    s_idle_edges = 0;
    const uint64_t before_c = psx_cycle_count;
    const uint64_t iter_events = g_psx_event_steps - s_idle_last_events;
    const uint64_t iter_hold = g_psx_bus_hold_cycles - s_idle_last_holds;
    const uint64_t iter_waits = g_mmio_event_wait_reads - s_idle_last_waits;
    mark_now();
    if (s_idle_streak > 3 && (s_idle_iter_edges == 0 || s_idle_mem_progress) && (!polls || status_stood)) {
        try_skip(cpu, status, as_passed);
        // A passed poll of the walk's control word, stopped before the queue's room comes.
        if (psx_cycle_count != before_c && s_passed_poll.valid && s_passed_poll.pc == pc && s_idle_polls &&
            !s_idle_iter_edges && !s_idle_mem_progress && s_idle_progress_reg < 0 && s_idle_reach == 1 &&
            !status.reads_status)
            pass_queue_room(s_idle_quantum);
    }
    // One header of an empty node met after the loop's load, as by the iteration before.
    uint64_t due = 0;
    if (iter_events == 1 && iter_hold > 0 && iter_hold < quantum && iter_waits == 1 && passed_again && unchanged &&
        psx_cycle_count == before_c && s_idle_reach == 1 && !status.reads_status &&
        !core_event_since_wait_read()) {
        const uint64_t until = psx_cycles_eventless_until();
        due = until > psx_cycle_count ? until - psx_cycle_count : 0;
    }
    NodeStride& stride = s_node_stride;
    if (due == 0 || due >= quantum) {
        stride.valid = false;
    } else {
        const LoopTiming timing = loop_timing(cpu);
        const bool in_step = stride.valid && stride.at + quantum == before_c && s_idle_streak > 3 &&
                             stride.quantum == quantum && stride.hold == iter_hold && stride.due == due &&
                             same_timing(stride.timing, timing);
        stride.valid = true;
        stride.at = 0;
        stride.quantum = quantum;
        stride.hold = uint32_t(iter_hold);
        stride.due = uint32_t(due);
        copy_lanes<sizeof timing>(&stride.timing, &timing);
        if (in_step) pass_empty_nodes(stride);
        stride.at = psx_cycle_count;
    }
    s_resumed_after_events = false;
}

void plain(CPUState* cpu, uint32_t pc) {
    if (g_guest_store_count != s_idle_last_stores || pc != s_idle_pc) {
        restart(pc);
        return;
    }
    if (!s_idle_have_snap)
        first_snapshot(cpu, pc, kNoStore, 0);
    else
        compare(cpu, pc, false, 0, 0);
}

void counter(CPUState* cpu, uint32_t pc) {
    if (s_idle_pc && pc != s_idle_pc) {
        if (s_idle_edges <= 7 && g_mmio_access_count == s_idle_last_mmio) {
            s_idle_edges++;
            return;
        }
        restart(pc);
        return;
    }
    const uint64_t stores = g_guest_store_count - s_idle_last_stores;
    if (stores == 0) {
        plain(cpu, pc);
        return;
    }
    const uint32_t addr = *s_last_addr, val = *s_last_val;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const bool usable = stores == 1 && addr != kNoStore && (addr & 3) == 0 &&
                        ((phys >= 0x1F800000u && phys <= 0x1F8003FFu) || phys < 0x00800000u) && pc == s_idle_pc;
    if (!usable) {
        restart(pc);
        return;
    }
    if (!s_idle_have_snap)
        first_snapshot(cpu, pc, addr, val);
    else
        compare(cpu, pc, true, addr, val);
}
}  // namespace

int psx_idle_skip_is_enabled() {
    // Off by its switch: off whatever the session says (asked at every interpreted block's end).
    if (g_idle_skip_enabled == 0) return 0;
    if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx_switches().core.idle_skip;
    return g_idle_skip_enabled;
}

namespace {

// The reach with the skip off. A match keeps the pass: it leaves every cycle and result where
// running the wait would, so both machines (and a replayed tick) reach the same state whether or
// not either passed it, and a replayed tick costs a fraction of one run instruction by instruction.
// The self-check takes its saves at the poll points of the waits.
int poll_pass_reach() {
    if (psx_selfcheck_enabled()) return 0;
    return psx_switches().core.poll_pass ? 1 : 0;
}

}  // namespace

int psx_idle_note_reach() {
    if (psx_idle_skip_is_enabled()) return 2;
    return poll_pass_reach();
}

int psx_idle_note_wanted() {
    // Asked at every block's end: the switch's off state is read before the call.
    if (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled()) return 2;
    // The counters first: this is asked at the end of every block.
    if (g_mmio_event_wait_reads == g_idle_waits_noted && !core_ram_wait_wanted()) return 0;
    // With the skip off the reach is the poll pass's, without asking the skip again.
    return poll_pass_reach();
}

void psx_idle_skip_set_host_writer(PsxIdleHostWriter fn) { s_idle_host_write = fn; }

void psx_idle_skip_set_store_tracker(uint32_t* enable_flag, uint32_t* last_addr, uint32_t* last_val) {
    s_real_tracker = enable_flag && last_addr && last_val;
    s_track = enable_flag ? enable_flag : &s_dummy_flag;
    s_last_addr = last_addr ? last_addr : &s_dummy_addr;
    s_last_val = last_val ? last_val : &s_dummy_val;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int count) {
    s_idle_site_count = 0;
    if (!sites || count <= 0) return;
    const uint32_t n = uint32_t(count) > kMaxSites ? kMaxSites : uint32_t(count);
    for (uint32_t i = 0; i < n; ++i) s_idle_sites[i] = sites[i];
    s_idle_site_count = n;
}

void psx_idle_skip_set_audited_only(uint32_t flag) {
    s_idle_audited_only = flag ? 1 : 0;
    clear_tracking();
    if (s_idle_audited_only) *s_track = 0;
}

namespace {

// No loop can be judged from here: the stretch ran in an exception, bailed out of a call, or
// runs where every cycle is stepped (precise or lockstep modes).
bool stretch_unjudgeable(uint32_t pc) {
    return pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode;
}

// stretch_unjudgeable where the quiet poll found no exception running.
bool quiet_unjudgeable(uint32_t pc) { return pc == 0 || g_psx_call_bail || g_precise_mode || g_ls_mode; }

// The poll pass's note after a load that waits for a device event.
void note_device_wait(CPUState* cpu, uint32_t pc) {
    g_idle_waits_noted = g_mmio_event_wait_reads;
    if (stretch_unjudgeable(pc)) {
        clear_tracking();
        return;
    }
    *s_track = 0;
    plain(cpu, pc);
}

}  // namespace

void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
    if (g_ls_replay_active || g_idle_note_suppress) return;
    psx_idle_note_check_at(cpu, pc, psx_idle_note_reach());
}

void psx_idle_note_check_at(CPUState* cpu, uint32_t pc, int reach) {
    if (g_ls_replay_active || g_idle_note_suppress) return;
    if (reach != s_idle_reach) {
        clear_tracking();
        s_idle_reach = reach;
    }
    if (reach != 2) {
        if (s_idle_audited_only) *s_track = 0;
        if (reach == 0 || s_idle_audited_only) return;
        // A stretch that polled no device may wait on RAM: that pass is ram_wait.cpp's.
        if (g_mmio_event_wait_reads == g_idle_waits_noted) {
            if (!stretch_unjudgeable(pc)) core_ram_wait_note(cpu, pc);
            return;
        }
        note_device_wait(cpu, pc);
        return;
    }
    if (s_idle_audited_only && !is_site(pc)) {
        if (s_idle_pc || s_idle_edges || s_idle_have_snap) clear_tracking();
        *s_track = 0;
        return;
    }
    if (stretch_unjudgeable(pc)) {
        s_idle_pc = 0;
        s_idle_streak = 0;
        s_idle_have_snap = 0;
        s_idle_edges = 0;
        if (s_idle_audited_only) *s_track = 0;
        return;
    }
    const uint32_t key = s_idle_pc ? s_idle_pc : pc;
    if (ext_enabled() && s_idle_host_write && s_real_tracker) {
        *s_track = 1;
        if (is_site(key)) {
            counter(cpu, pc);
            return;
        }
    } else {
        *s_track = 0;
    }
    plain(cpu, pc);
}

int core_idle_quiet_pass_note(CPUState* cpu, uint32_t pc, bool may_note, bool ram) {
    const int reach = poll_pass_reach();
    if (reach == 0) return 0;
    if (!may_note) return -1;
    psx_cyc_fold_short_of_service();
    if (g_ls_replay_active || g_idle_note_suppress) return 1;
    // A new reach starts the tracking over.
    if (reach != s_idle_reach) return -1;
    if (s_idle_audited_only) {
        *s_track = 0;
        return 1;
    }
    if (ram) return quiet_unjudgeable(pc) || core_ram_wait_note_tracking(cpu, pc) ? 1 : -1;
    // plain() compares only with a snapshot taken at this PC with no store since.
    if (!quiet_unjudgeable(pc) && g_guest_store_count == s_idle_last_stores && pc == s_idle_pc && s_idle_have_snap)
        return -1;
    note_device_wait(cpu, pc);
    return 1;
}

int core_idle_quiet_note_skip_switch(CPUState* cpu, uint32_t pc, bool may_note) {
    if (!psx_idle_skip_is_enabled()) return core_idle_quiet_note_unskipped(cpu, pc, may_note);
    // The whole skip judges its loops its own way.
    if (!may_note) return -1;
    psx_cyc_fold_short_of_service();
    return g_ls_replay_active || g_idle_note_suppress ? 1 : -1;
}

uint32_t psx_idle_cycles_to_next_observable_event() {
    core_sync_deferred_reads_leaving_others();
    const uint32_t imask = g_core_i_mask;
    auto others = [imask] {
        uint32_t d = interrupts_cycles_to_vblank();
        auto take = [&d](uint32_t v) { d = v < d ? v : d; };
        take(g_psx_devices.timers_cycles_to_irq(imask));
        take(g_psx_devices.cdrom_cycles_to_irq(imask));
        take(g_psx_devices.sio_cycles_to_irq(imask));
        return d;
    };
    // The devices a GPU list walk left behind count from where they stand: none has an event
    // within their lag, so their distances are that much shorter from where the others stand.
    uint32_t d = others();
    if (const uint64_t lag = core_others_lag(); lag && d != 0xFFFFFFFFu) {
        if (d > lag) {
            d -= static_cast<uint32_t>(lag);
        } else {
            core_others_catch_up();
            d = others();
        }
    }
    auto take = [&d](uint32_t v) { d = v < d ? v : d; };
    take(g_psx_devices.dma_cycles_to_deliverable_irq(imask));
    if (imask & (1u << 9)) take(psx_spu_sample_event_cycles_to_next());
    return d == 0 ? 1 : d;
}

void psx_idle_skip_resync_after_restore(uint64_t cycle) {
    clear_tracking();
    core_ram_wait_reset();
    if (s_idle_audited_only) *s_track = 0;
    s_idle_last_cycle = cycle;
}
