// The multiply/divide and GTE stall model, time freezes for render passes and uncharged calls.
#include <cstring>

#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "runtime/core/core_internal.h"

// Indexed by the operand's leading-zero count. Callers here OR in 0x400, which caps the index at
// 21: values below 0x800 cost 7, those up to 0xFFFFF cost 10, and larger ones 14.
const uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                    10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

namespace {
// Spreads the listed pairs of command number and latency over all 64 numbers at compile time.
// Numbers not listed keep 0, so such a command leaves the GTE busy for no time.
struct GteLatencyTable {
    uint8_t entry[64] = {};
    constexpr GteLatencyTable() {
        constexpr uint8_t listed[][2] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7}, {0x11, 7},
                                         {0x12, 7},  {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7}, {0x1B, 16},
                                         {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x29, 7}, {0x2A, 16},
                                         {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4}, {0x3F, 38}};
        for (const auto& e : listed) entry[e[0]] = e[1];
    }
};
constexpr GteLatencyTable kGteLat;

// How far ahead the deadline is put when a scope opens. Crossing it while frozen re-arms the clock
// and checks the budget, so an overrun is noticed at a re-arm, not at the exact cycle.
constexpr uint32_t kFrozenStep = 0x4000;

uint64_t s_freeze_start = 0;
// Cycles allowed since s_freeze_start; 0 means no limit.
uint64_t s_freeze_limit = 0;
PsxFreezeOverrun s_freeze_overrun = nullptr;
uint32_t s_uncharged_active = 0;
// Set when an uncharged scope outran its budget and time was let run again;
// psx_cycle_uncharged_end then keeps the count.
uint32_t s_uncharged_thawed = 0;

// __builtin_clz is undefined for 0, hence the separate answer.
inline uint32_t clz32(uint32_t x) { return x ? uint32_t(__builtin_clz(x)) : 32; }

// Completion cycle of an operation of the given latency starting now, scaled like a charge.
uint64_t completion(uint32_t latency) {
    if (g_psx_gcs_recip_q16 == 0x10000u) return psx_cycle_count + latency;
    // Q16 arithmetic with the remainder carried over. With a factor of 0x8000 and no remainder, a
    // latency of 7 gives 3 cycles and leaves 0x8000; the next 7 gives 4, so the pair comes to
    // exactly 7.
    const uint64_t t = uint64_t(latency) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
    return psx_cycle_count + (t >> 16);
}

void charge_wait(uint64_t wait) {
    // psx_advance_cycles takes 32 bits, so a longer wait goes in parts: 0x100000005 is charged as
    // 0xFFFFFFFF and then 6.
    while (wait > 0) {
        const uint32_t part = wait > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(wait);
        psx_advance_cycles(part);
        wait -= part;
    }
}

// The batch's fold and the wait for the GTE at one reading of the clock, where neither reaches the
// next service: both then only add to the count. False, with nothing touched, elsewhere.
__attribute__((always_inline)) inline bool gte_wait_short_of_service(CPUState* cpu, uint64_t& stall) {
    if (!psx_clock_switches_usual() && ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) != 0 ||
                                        (g_psx_cyc_local_acc && *g_psx_cyc_local_acc)))
        return false;
    const uint32_t b = g_psx_cyc_batch;
    // With a count of 1000, a batch of 5 and the GTE busy until 1012, the start is 1005, the end
    // 1012 and the stall 7.
    const uint64_t start = psx_cycle_count + b, busy = cpu->gte_busy_until;
    const uint64_t end = busy > start ? busy : start;
    // Landing exactly on the deadline already counts as crossing it, so equality takes the charged
    // path too.
    if (end >= psx_next_service_cycle) return false;
    stall = end - start;
    psx_cycle_count = end;
    // The batch limit was measured from the old count, so it cannot outlive a move of the clock;
    // psx_cyc_charge works it out again when the batch is empty.
    if (b || stall) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
    }
    return true;
}

// The wait for the GTE where the fold or the wait may reach a service: the clock's own charges.
uint64_t gte_wait_charged(CPUState* cpu) {
    // Folding may run a service that moves the count further, so the stall is measured only
    // afterwards.
    core_fold_pending_cycles();
    const uint64_t stall = psx_cycle_count < cpu->gte_busy_until ? cpu->gte_busy_until - psx_cycle_count : 0;
    if (stall) charge_wait(stall);
    return stall;
}

// A GTE read's wait answered, with the load's credit for the register it reads.
__attribute__((always_inline)) inline uint32_t gte_read_waited(CPUState* cpu, unsigned target, uint64_t stall) {
    cpu->load_last_credit = int32_t(stall > 0x7FFFFFFF ? 0x7FFFFFFF : stall);
    cpu->load_last_reg = uint8_t(target);
    return stall ? 1 : 0;
}

[[gnu::noinline]] uint32_t gte_stall_charged(CPUState* cpu) { return gte_wait_charged(cpu) ? 1 : 0; }

[[gnu::noinline]] uint32_t gte_read_charged(CPUState* cpu, unsigned target) {
    return gte_read_waited(cpu, target, gte_wait_charged(cpu));
}

// The accumulator's pointer and its value are kept separately, because open_scope drops the
// pointer and restore_batch_state writes the value back through it.
void save_scope(PsxCycleScopeSave* r) {
    r->count = psx_cycle_count;
    r->deadline = psx_next_service_cycle;
    r->fast_limit = g_psx_cycle_fast_limit;
    r->batch = g_psx_cyc_batch;
    r->batch_limit = g_psx_cyc_batch_limit;
    r->acc = g_psx_cyc_local_acc;
    r->acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    r->in_service = psx_in_device_service;
    r->defer = g_psx_cyc_bb_defer;
    r->gcs_frac = g_psx_gcs_frac;
    r->gcs_mod_open = psx_guest_cycle_scale_mod_gate_is_open();
    r->gcs_ram_open = psx_guest_cycle_scale_ram_gates_are_open();
}

// Runs after save_scope, as it overwrites what that recorded. Pending cycles are cleared so they
// don't count against the budget, and the in-service flag because charges made under it skip the
// deadline test and with it the budget check.
void open_scope(uint64_t budget) {
    s_freeze_start = psx_cycle_count;
    psx_next_service_cycle = psx_cycle_count + kFrozenStep;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_freeze_limit = budget;
}

// The count and deadline are left to the callers, since a thawed scope keeps its own. The
// accumulator's storage must still exist here.
void restore_batch_state(const PsxCycleScopeSave* r) {
    g_psx_cyc_batch = r->batch;
    g_psx_cyc_batch_limit = r->batch_limit;
    g_psx_cyc_local_acc = r->acc;
    if (r->acc) *r->acc = r->acc_value;
    psx_in_device_service = r->in_service;
    g_psx_cyc_bb_defer = r->defer;
}
}  // namespace

const uint8_t PSX_GTE_LAT_M1[64] = {
#define E(i) kGteLat.entry[i]
    E(0),  E(1),  E(2),  E(3),  E(4),  E(5),  E(6),  E(7),  E(8),  E(9),  E(10), E(11), E(12), E(13), E(14), E(15),
    E(16), E(17), E(18), E(19), E(20), E(21), E(22), E(23), E(24), E(25), E(26), E(27), E(28), E(29), E(30), E(31),
    E(32), E(33), E(34), E(35), E(36), E(37), E(38), E(39), E(40), E(41), E(42), E(43), E(44), E(45), E(46), E(47),
    E(48), E(49), E(50), E(51), E(52), E(53), E(54), E(55), E(56), E(57), E(58), E(59), E(60), E(61), E(62), E(63),
#undef E
};

uint32_t psx_mult_latency_s(uint32_t rs) {
    // Complementing a negative operand makes its sign bits leading zeros: -1 becomes 0 and costs
    // 7, while psx_mult_latency_u charges 14 for the same bits.
    const uint32_t x = (int32_t(rs) < 0) ? ~rs : rs;
    return PSX_MULT_TAB24[clz32(x | 0x400u)];
}

uint32_t psx_mult_latency_u(uint32_t rs) { return PSX_MULT_TAB24[clz32(rs | 0x400u)]; }

// Overwrites the completion cycle without waiting for an earlier operation, unlike psx_gte_set.
// The fold comes first because completion() counts from psx_cycle_count.
void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
    core_fold_pending_cycles();
    cpu->muldiv_busy_until = completion(latency);
}

void psx_muldiv_stall(CPUState* cpu) {
    core_fold_pending_cycles();
    const uint64_t now = psx_cycle_count;
    if (now >= cpu->muldiv_busy_until) return;
    // A single remaining cycle is not charged; the operation is marked finished now.
    if (cpu->muldiv_busy_until == now + 1) {
        cpu->muldiv_busy_until = now;
        return;
    }
    const uint64_t wait = cpu->muldiv_busy_until - now;
    uint8_t& credit = cpu->load_credit[cpu->load_credit_reg];
    // The wait uses up the load's credit, stopping at 0: a credit of 6 and a wait of 2 leave 4, a
    // wait of 9 leaves 0. Comparing first keeps the subtraction from wrapping.
    credit = wait >= credit ? 0 : uint8_t(credit - wait);
    charge_wait(wait);
}

// The short step in line and the clock's own charges out of it: the short one calls nothing.
uint32_t psx_gte_stall(CPUState* cpu) {
    uint64_t stall;
    if (!gte_wait_short_of_service(cpu, stall)) [[unlikely]]
        return gte_stall_charged(cpu);
    return stall ? 1 : 0;
}

// Also records the credit when there was no wait, replacing the last load's register and credit.
uint32_t psx_gte_read(CPUState* cpu, unsigned target) {
    uint64_t stall;
    if (!gte_wait_short_of_service(cpu, stall)) [[unlikely]]
        return gte_read_charged(cpu, target);
    return gte_read_waited(cpu, target, stall);
}

unsigned psx_gte_cmd_latency(unsigned command_word) { return PSX_GTE_LAT_M1[command_word & 0x3F]; }

void psx_gte_set(CPUState* cpu, unsigned latency) {
    core_fold_pending_cycles();
    // A command issued while another runs starts when that one ends: at 500, busy until 510, an
    // unscaled latency of 14 gives 524 if no service adds time.
    if (psx_cycle_count < cpu->gte_busy_until) charge_wait(cpu->gte_busy_until - psx_cycle_count);
    cpu->gte_busy_until = completion(latency);
}

// ---- Time freezes ----

decltype(g_psx_render_pass_active) g_psx_render_pass_active;

// Reached from the frozen clock's re-arm. Spending exactly the budget is no overrun, and the first
// test keeps the subtraction from wrapping.
void psx_cycle_freeze_budget_check() {
    if (s_freeze_limit == 0 || psx_cycle_count <= s_freeze_start) return;
    if (psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
    if (s_uncharged_active) {
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        // A deadline of 0 makes the next ordinary charge service the devices at once. The re-arm
        // sets its own deadline before calling here, so this one stays.
        psx_next_service_cycle = 0;
        return;
    }
    if (s_freeze_overrun) {
        PsxFreezeOverrun handler = s_freeze_overrun;
        // Cleared before the call so that a handler that charges cycles cannot be entered again.
        s_freeze_overrun = nullptr;
        handler();
    }
}

int psx_cycle_freeze_begin(PsxCycleScopeSave* record, uint64_t budget, PsxFreezeOverrun overrun_handler) {
    // Scopes do not nest: a refused begin returns 0 and leaves the record unfilled, so it must not
    // be passed to the end call.
    if (!record || g_psx_guest_time_frozen) return 0;
    // Devices standing behind are stepped while the clock still holds its real values, before
    // these are saved.
    core_others_catch_up();
    save_scope(record);
    open_scope(budget);
    s_freeze_overrun = overrun_handler;
    g_psx_render_pass_active = 1;
    g_psx_guest_time_frozen = 1;
    g_psx_cycle_fast_limit = 0;
    return 1;
}

void psx_cycle_freeze_end(PsxCycleScopeSave* record) {
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!record) return;
    // Putting the old count back makes everything run inside cost no guest time. Without a record,
    // only the freeze flags and limits are cleared.
    psx_cycle_count = record->count;
    psx_next_service_cycle = record->deadline;
    g_psx_cycle_fast_limit = record->fast_limit;
    core_deadline_forget();
    restore_batch_state(record);
    uint8_t gcs[12];
    // psx_guest_cycle_scale_restore takes its state as 12 bytes: the fraction, then the two gate
    // flags.
    const uint32_t words[3] = {record->gcs_frac, record->gcs_mod_open, record->gcs_ram_open};
    std::memcpy(gcs, words, sizeof gcs);
    psx_guest_cycle_scale_restore(gcs);
}

int psx_cycle_uncharged_begin(PsxCycleScopeSave* record, uint64_t budget) {
    if (!record || g_psx_guest_time_frozen) return 0;
    core_others_catch_up();
    save_scope(record);
    open_scope(budget);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    g_psx_guest_time_frozen = 1;
    return 1;
}

uint64_t psx_cycle_uncharged_counted() {
    if (!s_uncharged_active) return 0;
    // Includes the batch, which the count does not hold yet: 1200 with 30 batched and a start of
    // 1000 gives 230.
    return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

// Returns 1 when the scope's cycles were taken back, and 0 when it thawed and they stand, or when
// there is no record.
int psx_cycle_uncharged_end(PsxCycleScopeSave* record) {
    const uint32_t thawed = s_uncharged_thawed;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (!record) return 0;
    if (!thawed) {
        psx_cycle_count = record->count;
        psx_next_service_cycle = record->deadline;
        g_psx_cycle_fast_limit = record->fast_limit;
        core_deadline_forget();
    }
    restore_batch_state(record);
    return thawed ? 0 : 1;
}
