// Load bus timing: the cycles of a guest load by region, width and DMA activity, split around the
// bus read so that the I/O catch-up sees the access at its own cycle.

#include <atomic>
#include <cstring>

#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/dma_context.h"
#include "psx/memory.h"
#include "psx/mips_decode.h"
#include "psx/overlay_hooks.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"

namespace {
enum Column { kNormal = 0, kLwc2 = 1, kReference = 2 };

int mmio_wait_normal() {
    static const int on = psx_switches().core.mmio_wait;
    return on;
}

int mmio_wait_reference() {
    static const int on = psx_switches().core.mmio_wait_reference;
    return on;
}

int poll_proof() {
    static const int n = psx_switches().core.poll_proof;
    return n;
}

inline bool is_main_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
inline bool is_scratchpad(uint32_t p) { return p >= 0x1F800000u && p <= 0x1F8003FFu; }
inline bool in_io_window(uint32_t p) { return p >= 0x1F801000u && p <= 0x1F802FFFu; }
inline bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }
inline bool is_cdrom(uint32_t p) { return in(p, 0x1F801800u, 0x1F80180Fu); }

// Base cost b of an access outside the scratchpad.
uint32_t base_cost(uint32_t a, uint32_t w, Column col) {
    static const uint32_t kRow[3][4] = {
        // RAM, small register, unmapped, reference extra is in the table below
        {5, 3, 2, 0},
        {kPsxLwc2RamWait, 2, 1, 0},
        {7, 5, 4, 0},
    };
    if (is_main_ram(a)) return kRow[col][0];
    const uint32_t p = a & 0x1FFFFFFFu;
    const int wait = col == kReference ? mmio_wait_reference() : mmio_wait_normal();
    if (!wait) return kRow[col][2];
    if (in(p, 0x1F801C00u, 0x1F801FFFu)) {
        if (col == kLwc2) return 37;
        const uint32_t big = col == kReference ? 40 : 38;
        return w == 4 ? big : big - 20;
    }
    if (is_cdrom(p)) return col == kLwc2 ? 25 : 6 * w + (col == kReference ? 4 : 2);
    if (in(p, 0x1F801810u, 0x1F801817u) || in(p, 0x1F801820u, 0x1F801827u) || in(p, 0x1F801000u, 0x1F801023u) ||
        in(p, 0x1F801040u, 0x1F80105Fu) || in(p, 0x1F801070u, 0x1F801077u) || in(p, 0x1F801080u, 0x1F80113Fu))
        return kRow[col][1];
    return kRow[col][2];
}

void prologue(CPUState* cpu, uint32_t rt, uint32_t mask) {
    psx_load_issue_cycle(cpu);
    for (uint32_t m = mask & ~1u; m; m &= m - 1) cpu->load_credit[__builtin_ctz(m)] = 0;
    psx_load_place_previous(cpu, rt);
}

void short_prologue(CPUState* cpu) {
    cpu->load_credit[cpu->load_credit_reg] = 0;
    cpu->load_credit_reg = 0;
}

void direct_unscaled(uint32_t n) {
    if (n) psx_advance_cycles(n);
}

void direct_scaled(uint32_t n) {
    if (n == 0) return;
    n = psx_gcs_scale(n);
    if (n) psx_advance_cycles(n);
}

void poll_proof_charge(uint32_t n) {
    if (n == 0) return;
    if (g_psx_cycle_fast_limit && psx_cycle_count + n >= psx_cycle_count &&
        psx_cycle_count + n <= g_psx_cycle_fast_limit) {
        psx_cycle_count += n;
        return;
    }
    psx_advance_cycles(n);
}

// ---- The console's bus (PSX_CONSOLE_TIMING) ----
// A load holds the CPU for its access and its issue cycle is never hidden. Off main RAM the bus
// then stays busy for two cycles that only the third and fourth instructions after the load can
// hide: a bus access before them waits for what is left. The access's last two cycles run beside
// the instructions after the load when one of them reads the loaded register before the next
// memory access (a polled register tested at once, `lhu; jr; andi`): the data reaches it in time
// and the bus is free again when it has. A load whose value nothing reads before the next access
// (a run of loads, a load kept for later) holds the CPU for them. A RAM load charges its tail at
// once and leaves it as a credit to the independent instructions after it (the interpreter's
// in-line rule, which its stretches and the shards' bus calls share). Stores to RAM go into a
// four-word queue that drains one write per full RAM cycle; a RAM load waits until it has drained,
// a load off RAM two cycles more, while the bus recovers from the last write.
// Time is the guest cycle count after the step's issue cycle.
constexpr uint32_t kBusTail = 2;
constexpr uint32_t kTailHiddenFrom = kPsxConsoleTailHiddenFrom;

PsxConsoleBus& s_bus = g_psx_console_bus;

bool console_bus() {
    static const bool on = psx_switches().core.console_timing;
    return on;
}

// Cycles the CPU waits in a load of `bytes` bytes off main RAM beyond its issue cycle: the bus
// cycles of the region's width (8-bit ROM and expansion buses, 16-bit SPU and EXP3), the first
// one slower.
uint32_t console_load_wait(uint32_t a, uint32_t bytes) {
    const uint32_t p = a & 0x1FFFFFFFu, halves = (bytes + 1) / 2;
    if (in(p, 0x1FC00000u, 0x1FC7FFFFu) || in(p, 0x1F000000u, 0x1F7FFFFFu)) return 6 * bytes;
    if (in(p, 0x1FA00000u, 0x1FBFFFFFu)) return 5 + 4 * (halves - 1);
    if (!mmio_wait_normal()) return 2;
    if (in(p, 0x1F802000u, 0x1F803FFFu)) return 10 + 15 * (bytes - 1);
    if (is_cdrom(p)) return 7 + 6 * (bytes - 1);
    if (in(p, 0x1F801C00u, 0x1F801FFFu)) return 17 + 21 * (halves - 1);
    return 2;
}

uint32_t console_bus_wait_at(uint64_t now) {
    if (s_bus.load_end > now) s_bus.load_end = 0;  // left from before a restore
    uint32_t wait = psx_console_io_queue_wait(now);
    const uint64_t hidden = s_bus.load_end + kTailHiddenFrom;
    if (hidden > now) {
        const uint32_t tail = hidden - now < kBusTail ? uint32_t(hidden - now) : kBusTail;
        if (tail > wait) wait = tail;
    }
    return wait;
}

// The cycles a load off main RAM waits before its access: the bus's tail and the write queue, then
// a chopped transfer's DMA window; `access` is the load's own wait (console_load_wait).
uint32_t io_wait(uint64_t now, uint32_t access) {
    const uint32_t before = console_bus_wait_at(now);
    return before + dma_chop_bus_wait(now + before, access);
}

// The same for a main-RAM load: the write queue alone. The interpreter's in-line RAM loads (a
// stretch's or a block's LWC2 among them) meet no chopped transfer's DMA windows, so one on the
// bus's path (the general step's LWC2, an LWL or LWR a shard hands over) meets none either and
// costs what the in-line one does, whichever path the run takes.
uint32_t ram_wait(uint64_t now) { return psx_console_queue_wait(now); }

// Whether instruction w reads general register r (not 0).
bool reads_register(uint32_t w, uint32_t r) {
    using namespace mips_decode;
    const uint32_t op = op_of(w);
    const uint8_t roles = roles_of(w);
    if ((roles & kRoleRs) && rs_of(w) == r) return true;
    if (rt_of(w) != r) return false;
    // rt is an input of the register forms, two-register branches, stores, LWL/LWR and the moves
    // to a coprocessor.
    if (roles & kRoleRt) return op == 0 || op == 4 || op == 5 || op >= 40 || op == 34 || op == 38;
    return (op == 16 || op == 18) && (rs_of(w) == 4 || rs_of(w) == 6);
}

bool accesses_memory(uint32_t w) {
    const uint32_t op = mips_decode::op_of(w);
    return (op >= 32 && op <= 46) || op == 50 || op == 58;
}

bool code_word(uint32_t a, uint32_t& w) {
    if (!is_main_ram(a) || a >= 0xC0000000u || (a & 3)) return false;
    std::memcpy(&w, g_psx_ram + ((a & 0x1FFFFFFFu) & g_psx_ram_mask), 4);
    return true;
}

constexpr int kReadLookAhead = 4;

// Where the code goes after the delay slot of control transfer w at `at`, when that is known
// without running it: jumps, JR and JALR by a register other than the load's, and B.
bool jump_target(const CPUState* cpu, uint32_t w, uint32_t at, uint32_t rt, uint32_t& to) {
    using namespace mips_decode;
    const uint32_t op = op_of(w);
    if (op == 2 || op == 3) {
        to = mips_decode::jump_target(w, at);
        return true;
    }
    if (op == 0 && rs_of(w) != rt) {
        to = cpu->gpr[rs_of(w)];
        return true;
    }
    if (op == 4 && rs_of(w) == 0 && rt_of(w) == 0) {
        to = mips_decode::branch_target(w, at);
        return true;
    }
    return false;
}

// Whether the interpreter's load at pc into rt has its register read before the next memory
// access, among the few instructions from `at` on (where the code goes after the load), following
// jumps whose way is known. Code off main RAM, or a load the interpreter does not place (pc 0),
// counts as read by nothing.
bool read_before_next_access(const CPUState* cpu, uint32_t pc, uint32_t at, uint32_t rt) {
    uint32_t w = 0;
    if (rt == 0 || rt >= 32 || pc == 0) return false;
    bool slot = false, known = false;
    uint32_t after_slot = 0;
    for (int i = 0; i < kReadLookAhead; ++i) {
        if (!code_word(at, w)) return false;
        // The instruction right after the load still sees the register's old value.
        if (i > 0 && reads_register(w, rt)) return true;
        if (accesses_memory(w)) return false;
        if (slot) {
            if (!known) return false;
            slot = false;
            at = after_slot;
            continue;
        }
        if (mips_decode::is_control_transfer(w)) {
            slot = true;
            known = jump_target(cpu, w, at, rt, after_slot);
        }
        at += 4;
    }
    return false;
}

void console_prologue(CPUState* cpu, uint32_t rt, uint32_t mask) {
    psx_cyc_charge_inline(1);
    for (uint32_t m = mask & ~1u; m; m &= m - 1) cpu->load_credit[__builtin_ctz(m)] = 0;
    psx_load_place_previous(cpu, rt);
}

uint32_t console_load_timing(CPUState* cpu, uint32_t a, uint32_t bytes, uint32_t rt, uint32_t mask, uint32_t split) {
    console_prologue(cpu, rt, mask);
    cpu->load_last_credit = 0;
    cpu->load_last_reg = uint8_t(rt);
    const uint32_t p = a & 0x1FFFFFFFu;
    // The cache control register sits in the CPU beside the scratchpad and answers as fast.
    if (is_scratchpad(p) || a >= 0xC0000000u) return 0;
    const uint64_t now = psx_get_cycle_count();
    if (is_main_ram(a)) {
        cpu->load_last_credit = kPsxConsoleRamTail;
        direct_scaled(kPsxConsoleRamRead + kPsxConsoleRamTail + ram_wait(now) + dma_cpu_read_penalty());
        if (poll_proof() > 0 && !g_ls_replay_active) poll_proof_charge(psx_gcs_scale(uint32_t(poll_proof())));
        return 0;
    }
    const uint32_t access = console_load_wait(a, bytes);
    const uint32_t total = io_wait(now, access) + access + dma_cpu_read_penalty();
    if (read_before_next_access(cpu, g_debug_device_load_pc, g_debug_device_load_next, rt)) {
        const uint32_t held = total - kBusTail;
        s_bus.load_end = now + held;
        direct_scaled(held);
        return 0;
    }
    s_bus.load_end = now + total;
    // An I/O read sees its device two cycles before the load ends.
    const uint32_t after = in_io_window(p) && split ? 2 : 0;
    direct_scaled(total - after);
    return after;
}

void console_store(uint32_t a) {
    if (!is_main_ram(a) || a >= 0xC0000000u) return;
    // Native code keeps its cycles to itself until asked: the queue needs the store's own cycle.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    uint64_t now = psx_get_cycle_count();
    if (const uint32_t wait = psx_console_store_wait(now)) {
        direct_scaled(wait);
        now = s_bus.drained_at - uint64_t(kPsxConsoleQueueDepth - 1) * kPsxConsoleRamWrite;
    }
    psx_console_store_queue(now);
}

bool reference_profile() { return source_gpu_runtime_active() != 0; }

// Loads that may bypass the bus and read RAM directly.
bool inline_ram_ok(uint32_t a) {
    return !g_ls_mode && !g_ls_replay_active && g_dma_exec_depth == 0 && a <= 0xBFFFFFFFu && !g_ds_recording &&
           !g_ram_read_watch_active && is_main_ram(a);
}
}  // namespace

PsxConsoleBus g_psx_console_bus{};

int psx_console_bus_enabled() { return console_bus(); }

void psx_console_store_word(uint32_t a, uint32_t v) {
    console_store(a);
    psx_write_word(a, v);
}
void psx_console_store_half(uint32_t a, uint32_t v) {
    console_store(a);
    psx_write_half(a, v);
}
void psx_console_store_byte(uint32_t a, uint32_t v) {
    console_store(a);
    psx_write_byte(a, v);
}

void psx_console_bus_snapshot_write(uint8_t* out) {
    std::memcpy(out, &s_bus.load_end, 8);
    std::memcpy(out + 8, &s_bus.drained_at, 8);
}

void psx_console_bus_snapshot_read(const uint8_t* in, uint32_t size) {
    s_bus = PsxConsoleBus{};
    if (size != kPsxConsoleBusSnapshotBytes) return;
    std::memcpy(&s_bus.load_end, in, 8);
    std::memcpy(&s_bus.drained_at, in + 8, 8);
}

int psx_load_delay_enabled() {
    static const int on = psx_switches().core.load_delay;
    return on;
}

int psx_load_timing_inline_ok() {
    static const int ok = psx_load_delay_enabled() && poll_proof() <= 0 && !console_bus();
    return ok;
}

int psx_console_ram_load_in_line() {
    static const int on = psx_load_delay_enabled() && poll_proof() <= 0 && console_bus();
    return on;
}

void psx_cyc_bus_install(CPUState* cpu) {
    // A boot starts the bus's times again with the clock: a queue or a load left by the run before
    // would otherwise be waited for once the new clock reaches its times.
    s_bus = PsxConsoleBus{};
    if (!console_bus()) return;
    cpu->write_word = psx_console_store_word;
    cpu->write_half = psx_console_store_half;
    cpu->write_byte = psx_console_store_byte;
}

uint32_t psx_cyc_load_timing(CPUState* cpu, uint32_t a, uint32_t w, uint32_t rt, uint32_t mask, uint32_t split) {
    if (console_bus()) return console_load_timing(cpu, a, w, rt, mask, split);
    prologue(cpu, rt, mask);
    const uint32_t p = a & 0x1FFFFFFFu;
    if (is_scratchpad(p)) {
        cpu->load_last_credit = 0;
        cpu->load_last_reg = uint8_t(rt);
        // The scratchpad answers within the cycle on the console too: no wait in either timing.
        return 0;
    }
    const uint32_t b = base_cost(a, w, kNormal);
    const uint32_t d = dma_cpu_read_penalty();
    const uint32_t q = cpu->load_prev_reg == 32 ? 2 : 0;
    cpu->load_last_credit = int32_t(b + d);
    const uint32_t io = (in_io_window(p) && split) ? 1 : 0;
    direct_scaled(b + d + q - 2 * io);
    cpu->load_last_reg = uint8_t(rt);
    if (!is_main_ram(a)) return 2 * io;
    if (poll_proof() > 0 && !g_ls_replay_active) poll_proof_charge(psx_gcs_scale(uint32_t(poll_proof())));
    return 0;
}

uint32_t t172_memory_before(CPUState* cpu, uint32_t a, uint32_t w, uint32_t rt, uint32_t mask, uint32_t early,
                            uint32_t split) {
    if (early)
        short_prologue(cpu);
    else
        prologue(cpu, rt, mask);
    const uint32_t p = a & 0x1FFFFFFFu;
    if (is_scratchpad(p)) {
        cpu->load_last_reg = uint8_t(rt);
        cpu->load_last_credit = 0;
        return 0;
    }
    const uint32_t b = base_cost(a, w, kReference);
    const uint32_t c = b + dma_cpu_read_penalty() - early;
    cpu->load_last_credit = int32_t(c) - 2;
    const uint32_t charge = cpu->load_prev_reg == 32 ? c : c - 2;
    uint32_t r = in_io_window(p) ? 2 - early : 0;
    bool split_now = false;
    if (a <= 0xBFFFFFFFu && source_gpu_runtime_active()) {
        if (early)
            split_now = is_cdrom(p);
        else if (split)
            split_now = is_cdrom(p) || in(p, 0x1F801070u, 0x1F801077u) || in(p, 0x1F801080u, 0x1F8010FFu) ||
                        (w == 4 && in(p, 0x1F801810u, 0x1F801817u));
    }
    if (split_now) r = b - 2 - early;
    direct_unscaled(charge > r ? charge - r : 0);
    if (split_now) {
        if (in(p, 0x1F801070u, 0x1F801077u))
            psx_devices_service_for_wait_read();
        else
            psx_devices_service_to_now();
    }
    cpu->load_last_reg = uint8_t(rt);
    if (!g_ls_replay_active && is_main_ram(a) && poll_proof() > 0) poll_proof_charge(uint32_t(poll_proof()));
    return r;
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
    if (!psx_load_delay_enabled()) return psx_read_word(a);
    if (reference_profile()) {
        const uint32_t after = t172_memory_before(cpu, a, 4, rt, mask, 0, 1);
        const uint32_t v = psx_read_word(a);
        direct_unscaled(after);
        return v;
    }
    const uint32_t after = psx_cyc_load_timing(cpu, a, 4, rt, mask, 1);
    const uint32_t v = psx_read_word(a);
    if (after) direct_scaled(2);
    return v;
}

uint32_t psx_cyc_load_lanes_slow(CPUState* cpu, uint32_t a, uint32_t bytes, uint32_t rt, uint32_t mask) {
    if (!psx_load_delay_enabled() || reference_profile() || !console_bus())
        return psx_cyc_load_word_slow(cpu, a, rt, mask);
    const uint32_t after = console_load_timing(cpu, a, bytes, rt, mask, 1);
    const uint32_t v = psx_read_word(a);
    if (after) direct_scaled(after);
    return v;
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
    if (!psx_load_delay_enabled()) return psx_read_half(a);
    if (reference_profile()) {
        const uint32_t after = t172_memory_before(cpu, a, 2, rt, mask, 0, 1);
        const uint32_t v = psx_read_half(a);
        direct_unscaled(after);
        return v;
    }
    const uint32_t after = psx_cyc_load_timing(cpu, a, 2, rt, mask, 1);
    const uint32_t v = psx_read_half(a);
    if (after) direct_scaled(2);
    return v;
}

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
    if (psx_load_delay_enabled() && reference_profile()) {
        const uint32_t after = t172_memory_before(cpu, a, 1, rt, mask, 0, 1);
        const uint32_t v = psx_read_byte(a);
        direct_unscaled(after);
        return v;
    }
    const uint32_t after = psx_load_delay_enabled() ? psx_cyc_load_timing(cpu, a, 1, rt, mask, 1) : 0;
    uint32_t v;
    if (inline_ram_ok(a))
        v = g_psx_ram[(a & 0x1FFFFFFFu) & g_psx_ram_mask];
    else
        v = psx_read_byte(a);
    if (after) direct_scaled(2);
    return v;
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
    if (!psx_load_delay_enabled()) return;
    if (reference_profile()) {
        direct_unscaled(t172_memory_before(cpu, a, 4, rt, mask, 0, 0));
        return;
    }
    psx_cyc_load_timing(cpu, a, 4, rt, mask, 0);
}

namespace {
// console_bus() for the LWC2's one step once asked, -1 before: the step's own test calls nothing.
std::atomic<int8_t> s_lwc2_console_bus{-1};

// The switches an LWC2's one step needs off but the console's bus: no cycle scale, lockstep, data
// shard, DMA, read watch or reference profile (the store switches in their word), and the clock's
// quiet switches at their usual values.
__attribute__((always_inline)) inline bool lwc2_step_switches_off() {
    return (g_psx_store_switches & kStoreSwitchesLoadsNoted) == 0 &&
           ((g_psx_gcs_recip_q16 ^ 0x10000u) | uint32_t(g_ram_read_watch_active) | sgr::g_source_gpu_runtime_enabled) ==
               0 &&
           psx_clock_switches_usual();
}

// The first step asks for the console's bus.
[[gnu::noinline, gnu::cold]] int lwc2_in_step_first(CPUState* cpu, uint32_t a, uint32_t* word) {
    s_lwc2_console_bus.store(console_bus() ? 1 : 0, std::memory_order_relaxed);
    return psx_cyc_lwc2_in_step(cpu, a, word);
}
}  // namespace

// Without a service inside it every charge of the two steps only adds to the count: the batch's
// fold, the GTE's wait and the read's cycles at the clock after that wait.
int psx_cyc_lwc2_in_step(CPUState* cpu, uint32_t a, uint32_t* word) {
    const int8_t bus = s_lwc2_console_bus.load(std::memory_order_relaxed);
    if (bus <= 0) [[unlikely]]
        return bus == 0 ? 0 : lwc2_in_step_first(cpu, a, word);
    const uint32_t off = (a & 0x1FFFFFFFu) & g_psx_ram_mask;
    if (a > 0xBFFFFFFFu || !is_main_ram(a) || off > g_psx_ram_mask - 3 || !lwc2_step_switches_off()) return 0;
    const uint64_t start = psx_cycle_count + g_psx_cyc_batch, busy = cpu->gte_busy_until;
    const uint64_t issued = busy > start ? busy : start;
    const uint64_t end =
        issued + (kPsxConsoleRamRead + kPsxConsoleRamTail + ram_wait(issued) + dma_cpu_read_penalty());
    if (end >= psx_next_service_cycle) return 0;
    psx_cycle_count = end;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    short_prologue(cpu);
    cpu->load_last_credit = 0;
    cpu->load_last_reg = 32;
    std::memcpy(word, g_psx_ram + off, 4);
    return 1;
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t a) {
    if (reference_profile()) {
        const uint32_t after = t172_memory_before(cpu, a, 4, 32, 0, 1, 1);
        const uint32_t v = psx_read_word(a);
        direct_unscaled(after);
        return v;
    }
    short_prologue(cpu);
    const uint32_t p = a & 0x1FFFFFFFu;
    uint32_t io = 0;
    if (console_bus()) {
        cpu->load_last_credit = 0;
        cpu->load_last_reg = 32;
        if (!is_scratchpad(p) && a < 0xC0000000u) {
            const uint64_t now = psx_get_cycle_count();
            if (is_main_ram(a)) {
                direct_scaled(kPsxConsoleRamRead + kPsxConsoleRamTail + ram_wait(now) + dma_cpu_read_penalty());
            } else {
                const uint32_t access = console_load_wait(a, 4);
                const uint32_t total = io_wait(now, access) + access + dma_cpu_read_penalty();
                s_bus.load_end = now + total;
                io = in_io_window(p) ? 1 : 0;
                direct_scaled(total - io);
            }
        }
    } else if (is_scratchpad(p)) {
        cpu->load_last_credit = 0;
        cpu->load_last_reg = 32;
    } else {
        const uint32_t b = base_cost(a, 4, kLwc2);
        const uint32_t d = dma_cpu_read_penalty();
        const uint32_t q = cpu->load_prev_reg == 32 ? 2 : 0;
        cpu->load_last_credit = int32_t(b + d);
        io = in_io_window(p) ? 1 : 0;
        direct_scaled(b + d + q - io);
        cpu->load_last_reg = 32;
        if (is_main_ram(a) && poll_proof() > 0 && !g_ls_replay_active)
            poll_proof_charge(psx_gcs_scale(uint32_t(poll_proof())));
    }
    if (inline_ram_ok(a) && ((a & 0x1FFFFFFFu) & g_psx_ram_mask) <= g_psx_ram_mask - 3) {
        const uint8_t* m = g_psx_ram + ((a & 0x1FFFFFFFu) & g_psx_ram_mask);
        return uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24;
    }
    const uint32_t v = psx_read_word(a);
    if (io) direct_scaled(1);
    return v;
}
