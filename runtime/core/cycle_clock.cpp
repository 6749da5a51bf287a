// The guest cycle clock: charging, device catch-up in event steps, and the service deadline.
#include "psx/cycle_clock.h"

#include "netplay/netplay_session.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_scale.h"
#include "psx/device_table.h"
#include "psx/mmio.h"
#include "psx/reference_raster.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"
#include "psx/video_timing.h"
#include "render/frame_timing.h"
#include "runtime/core/core_internal.h"

uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
QuietSwitch<uint32_t*> g_psx_cyc_local_acc{nullptr};
int32_t g_psx_cyc_bb_defer = 0;
uint64_t psx_next_service_cycle = 0;
QuietSwitch<uint32_t> psx_in_device_service{0};
uint64_t g_psx_cycle_fast_limit = 0;
QuietSwitch<uint32_t> g_event_step_conservative{0};
QuietSwitch<uint32_t> g_psx_guest_time_frozen{0};
uint64_t g_psx_device_gen = 0;
uint32_t g_psx_boundary_quiet = 0;
uint64_t g_psx_boundary_quiet_deadline = 0;
uint64_t g_psx_boundary_quiet_accesses = 0;
uint32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;

uint64_t g_psx_event_steps = 0;
uint64_t g_core_event_steps_at_wait_read = 0;
uint64_t g_psx_bus_hold_cycles = 0;
uint64_t g_core_devices_synced_cycle = 0;
uint64_t g_core_others_lag = 0;

namespace {

constexpr uint32_t kMaxServiceStep = 0x4000;

uint64_t& s_devices_synced_cycle = g_core_devices_synced_cycle;
uint64_t s_next_cycle_sample = 0;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;
uint64_t s_next_periodic = 0;  // the earlier of the two
uint32_t s_net_pump_throttle = 0;
uint32_t s_cycle_replay_active = 0;
uint64_t s_cycle_replay_live = 0;
uint64_t s_bus_hold = 0;  // cycles a device held the CPU off the bus during this catch-up
// A catch-up whose caller has counted the CPU's held cycles itself: they go to s_absorbed instead.
bool s_absorb_hold = false;
uint64_t s_absorbed = 0;
// The deadline the last catch-up set, while no register access or device can have moved an event
// since (a device that moves one clears psx_next_service_cycle).
// kUnproven while none stands: no deadline is ever that cycle.
constexpr uint64_t kUnproven = ~uint64_t(0);
uint64_t s_proven_deadline = kUnproven;
// The cycle of the last load that left the devices behind, 0 when none did since they caught up.
uint64_t s_deferred_read_cycle = 0;
// The cycle of the devices' next event as last worked out from their synced state (uncapped).
uint64_t s_device_due = 0;
// Under the reference timing model, the last deadline was set while that model's devices changed
// only at their events and at register accesses (the reference GPU runtime quiet, no probe looking
// at each CPU boundary), so that it stands as the plain clock's does.
bool s_reference_quiet = false;
// Catch-up steps that landed on a device event, and their count at the last load that waits for one.
uint64_t& s_event_steps = g_psx_event_steps;
uint64_t& s_event_steps_at_wait_read = g_core_event_steps_at_wait_read;
// Where the last deadline was worked out: the cycle, the register accesses that may move a device's
// event and the device generation then; with all three the same, working it out again would ask the
// same devices the same questions.
uint64_t s_deadline_set_cycle = ~uint64_t(0);
uint64_t s_deadline_set_accesses = 0;
uint64_t s_deadline_set_gen = 0;
// What the devices answered there: the distance to their next event (uncapped) and whether the
// reference GPU runtime's service came first. While they stand as they were asked, it is the
// machine's next event, and no device is asked again.
uint32_t s_set_device_step = 0;
bool s_set_reference_alone = false;
// Whether the reference GPU runtime had no event when the devices were last asked, there and at
// the last deadline: with none, each device's answer after a step short of the first event is
// its answer before, less the step.
bool s_asked_reference_none = false;
bool s_set_reference_none = false;

// The next event of the devices the DMA does not feed (the blanking, root counters, CD-ROM, SIO and
// SPU sample events), as a cycle: stepping them short of it moves it nowhere, so it stands until it
// comes, a register access that may move an event, or a device clearing the deadline. A CD-ROM
// transfer moves its device as it steps, and a reference timing model between its events: neither
// keeps it. kNoOthers: none of them has one.
constexpr uint64_t kNoOthers = ~uint64_t(0);
uint64_t s_others_due = 0;
uint64_t s_others_set_cycle = 0;
uint64_t s_others_accesses = 0;
bool s_others_known = false;

// While a catch-up's steps end short of their next event (a GPU list streaming, say), the devices the
// DMA does not feed (SIO, CD-ROM, the reference GPU runtime, root counters, the blanking, the SPU's
// sample event) may stand behind the DMA and the GPU: none of them has an event before s_others_due,
// so stepping them later in one go ends where stepping them at each step would. s_others_lag: the
// cycles they stand behind the devices' synced cycle (or, inside a catch-up, the cycle being
// stepped); s_others_lag_end: the clock they read while stepped.
uint64_t& s_others_lag = g_core_others_lag;
uint64_t s_others_lag_end = 0;
// Whether they may stay behind while their next event is known: not when stepped a cycle at a time
// nor under probes that look at every CPU boundary.
bool s_others_lag_ok = false;

// Probes that record every CPU boundary, or one every so many cycles at a boundary.
bool boundary_probes_on() {
    static const bool on = psx_switches().probes.boundary_window_set || psx_switches().probes.device_history == "1";
    return on;
}

void step_others(uint32_t k) {
    g_psx_devices.sio_advance(k);
    g_psx_devices.cdrom_advance(k);
    g_psx_devices.source_gpu_runtime_advance();
    g_psx_devices.timers_advance(k);
    // It serves the scheduled events after the others' step; the SPU's sample event lies past the
    // end, so its service after it pumps nothing that another round would see.
    interrupts_advance_cycles(k);
    psx_spu_sample_event_service();
}

// The others' lag stepped, on the clock their step would have read, with nothing batched on top.
__attribute__((noinline)) void others_step_lag() {
    uint64_t lag = s_others_lag;
    s_others_lag = 0;
    const uint64_t now = psx_cycle_count;
    const uint32_t in_service = psx_in_device_service;
    const uint32_t batch = g_psx_cyc_batch;
    uint32_t* const acc = g_psx_cyc_local_acc;
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 1;
    psx_cycle_count = s_others_lag_end;
    while (lag) {
        const uint32_t k = lag > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(lag);
        step_others(k);
        lag -= k;
    }
    psx_cycle_count = now;
    psx_in_device_service = in_service;
    g_psx_cyc_batch = batch;
    g_psx_cyc_local_acc = acc;
}

inline void others_catch_up() {
    if (s_others_lag) others_step_lag();
}

// The scheduled events after a catch-up's step. With the others behind they stand as their last
// service left them (the blanking and the SIO have not moved since), so only the generation moves.
void serve_scheduled_events() {
    if (s_others_lag) {
        ++g_psx_device_gen;
        return;
    }
    interrupts_service_scheduled_events();
}

// Whether the others may stay behind over a step others_step() just found short of their event.
bool others_may_lag() { return s_others_known && s_others_lag_ok; }

void others_lag_by(uint32_t k) {
    s_others_lag += k;
    s_others_lag_end = psx_cycle_count;
}

// Where a lone walk's cycles last ended with the walk due again next cycle: the cycle, the register
// accesses that may move a device's event and the device generation then. While all three stand, the
// DMA's answer is that cycle, and so is the machine's next event.
uint64_t s_walk_due_cycle = ~uint64_t(0);
uint64_t s_walk_due_accesses = 0;
uint64_t s_walk_due_gen = 0;

void freeze_budget_check() { psx_cycle_freeze_budget_check(); }

// Register accesses so far, less the loads that change nothing in any device.
uint64_t moving_accesses() { return g_mmio_access_count - g_mmio_inert_reads; }

void rearm_frozen() {
    others_catch_up();
    g_psx_cycle_fast_limit = 0;
    psx_next_service_cycle = psx_cycle_count + kMaxServiceStep;
    freeze_budget_check();
}

inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t ask_others() {
    uint32_t m = interrupts_cycles_to_vblank();
    m = min_u32(m, g_psx_devices.timers_cycles_to_irq(0xFFFFFFFFu));
    m = min_u32(m, g_psx_devices.cdrom_cycles_to_irq(0xFFFFFFFFu));
    m = min_u32(m, g_psx_devices.sio_cycles_to_irq(0xFFFFFFFFu));
    return min_u32(m, psx_spu_sample_event_cycles_to_next());
}

// The others' next event as last worked out still stands at now.
inline bool others_due_stands(uint64_t now) {
    return s_others_known && now < s_others_due && now >= s_others_set_cycle &&
           s_others_accesses == moving_accesses() && psx_next_service_cycle == s_proven_deadline;
}

__attribute__((noinline)) uint32_t others_step_ask(uint64_t now) {
    others_catch_up();
    const uint32_t m = ask_others();
    s_others_known = !g_reference_timing_model && !g_psx_guest_time_frozen && !g_ls_replay_active &&
                     !g_psx_devices.dma_cdrom_transfer_active();
    s_others_lag_ok = s_others_known && !g_event_step_conservative && !boundary_probes_on();
    s_others_due = m == 0xFFFFFFFFu ? kNoOthers : now + m;
    s_others_set_cycle = now;
    s_others_accesses = moving_accesses();
    return m;
}

// The distance to that event, asked again only when it may have moved.
inline uint32_t others_step() {
    const uint64_t now = psx_cycle_count;
    if (others_due_stands(now))
        return s_others_due == kNoOthers ? 0xFFFFFFFFu : static_cast<uint32_t>(s_others_due - now);
    return others_step_ask(now);
}

// Smallest device distance; 0 counts as 1. reference_alone: the reference GPU runtime's service
// comes before every other device's event. The queries only read their devices, so the DMA comes
// first: a walk moving words is due every cycle, and then no other answer can make the step shorter
// (nor leave the reference runtime alone before it).
__attribute__((always_inline)) inline uint32_t next_device_step(bool* reference_alone = nullptr) {
    if (s_walk_due_cycle == psx_cycle_count && s_walk_due_accesses == moving_accesses() &&
        s_walk_due_gen == g_psx_device_gen) {
        if (reference_alone) *reference_alone = false;
        return 1;
    }
    const uint32_t dma = g_psx_devices.dma_cycles_to_internal_event();
    if (dma <= 1) {
        if (reference_alone) *reference_alone = false;
        return 1;
    }
    uint32_t m = min_u32(dma, others_step());
    const uint32_t reference = g_psx_devices.source_gpu_runtime_cycles_to_event();
    m = min_u32(m, g_psx_devices.gpu_queue_cycles_to_event());
    s_asked_reference_none = reference == 0xFFFFFFFFu;
    if (reference_alone) *reference_alone = reference != 0 && reference < m;
    m = min_u32(m, reference);
    return m == 0 ? 1 : m;
}

// The clock moves first so that a device reading it sees the end of the sub-step.
void advance_all(uint32_t k) {
    // A step that ends short of the others' next event moves only what the DMA and the GPU's queue
    // see; the others stay behind.
    if (s_others_lag_ok && others_due_stands(psx_cycle_count) && psx_cycle_count + k < s_others_due) {
        psx_cycle_count += k;
        g_psx_devices.source_gpu_runtime_advance();
        g_psx_devices.gpu_queue_service();
        g_psx_devices.dma_advance(k);
        others_lag_by(k);
        return;
    }
    others_catch_up();
    psx_cycle_count += k;
    g_psx_devices.sio_advance(k);
    g_psx_devices.cdrom_advance(k);
    g_psx_devices.source_gpu_runtime_advance();
    g_psx_devices.gpu_queue_service();
    g_psx_devices.dma_advance(k);
    g_psx_devices.timers_advance(k);
    interrupts_advance_cycles(k);
    psx_spu_sample_event_service();
}

// Cycles in which only the DMA has events, a GPU list walk moving a word each cycle (the first
// of them due now): the DMA and the GPU's queue, which the walk feeds and which feeds it back, step
// one cycle at a time, every other device in one go at the end, which ends where stepping it each
// cycle would since none of them has an event before then. Served from the catch-up only, outside a
// reference timing model and while no other channel moves (a CD-ROM or MDEC transfer reads its
// device as it stands). Returns the cycles stepped, 0 when the walk is not alone.
uint32_t walk_alone(uint32_t remaining) {
    if (remaining < 2 || g_reference_timing_model || !g_psx_devices.dma_walk_alone()) return 0;
    const uint32_t others = others_step();
    if (others <= 2 || g_psx_devices.source_gpu_runtime_cycles_to_event() != 0xFFFFFFFFu) return 0;
    const uint32_t limit = min_u32(remaining, others - 1);
    uint32_t k = 0;
    int due = 0;
    // The scheduled events wait for the end: the walk moves neither the blanking nor the SIO.
    for (;;) {
        ++psx_cycle_count;
        ++k;
        g_psx_devices.gpu_queue_service();
        due = due == 2 ? g_psx_devices.dma_walk_node_cycle() : g_psx_devices.dma_walk_cycle();
        if (!due || k == limit) break;
    }
    s_event_steps += k;
    // The others stay behind where their next event stays known; whoever reads them brings them up.
    if (others_may_lag()) {
        others_lag_by(k);
    } else {
        others_catch_up();
        step_others(k);
    }
    // The others' events lie past the end, so nothing they did there moved the walk.
    s_walk_due_cycle = due ? psx_cycle_count : ~uint64_t(0);
    s_walk_due_accesses = moving_accesses();
    s_walk_due_gen = g_psx_device_gen;
    return k;
}

// A step of `step` cycles that ends at the GPU queue's event while a lone walk waits for its room
// and every other device's event lies beyond: the DMA moves nothing and the queue only gathers
// credit (which grows by the cycle) before the last cycle, so the devices step there in one go and
// the DMA takes that last cycle alone, as a step to the cycle before and one over it would leave
// them. False, moving nothing, where it does not hold.
bool queue_wait(uint32_t step) {
    if (g_reference_timing_model || !g_psx_devices.dma_walk_waits_alone()) return false;
    if (g_psx_devices.gpu_queue_cycles_to_event() != step || others_step() <= step ||
        g_psx_devices.source_gpu_runtime_cycles_to_event() != 0xFFFFFFFFu)
        return false;
    if (others_may_lag()) {
        psx_cycle_count += step;
        g_psx_devices.gpu_queue_service();
        g_psx_devices.dma_advance(1);
        others_lag_by(step);
        return true;
    }
    others_catch_up();
    psx_cycle_count += step;
    g_psx_devices.sio_advance(step);
    g_psx_devices.cdrom_advance(step);
    g_psx_devices.source_gpu_runtime_advance();
    g_psx_devices.gpu_queue_service();
    g_psx_devices.dma_advance(1);
    g_psx_devices.timers_advance(step);
    interrupts_advance_cycles(step);
    psx_spu_sample_event_service();
    return true;
}

// known_step: the distance to the devices' next event where the caller knows it already, else 0.
void set_deadline(uint32_t known_step = 0) {
    s_reference_quiet = g_reference_timing_model && source_gpu_runtime_quiet() && !boundary_probes_on();
    uint32_t device_step = known_step;
    if (known_step) {
        s_set_reference_alone = false;
    } else {
        s_asked_reference_none = false;
        device_step = next_device_step(&s_set_reference_alone);
    }
    s_set_reference_none = s_asked_reference_none;
    s_set_device_step = device_step;
    s_device_due = psx_cycle_count + device_step;
    uint32_t step = min_u32(device_step, kMaxServiceStep);
    if (psx_cycle_sample_period && psx_cycle_sample_hook && s_next_cycle_sample > psx_cycle_count &&
        s_next_cycle_sample - psx_cycle_count < step) {
        step = static_cast<uint32_t>(s_next_cycle_sample - psx_cycle_count);
    }
    psx_in_device_service = 0;
    psx_next_service_cycle = psx_cycle_count + step;
    // Until the deadline or another register access, nothing the CPU boundary looks at moves.
    // (Its deadline and accesses are read only while it is set.)
    if (s_reference_quiet && source_gpu_runtime_boundary_quiet()) {
        g_psx_boundary_quiet = 1;
        g_psx_boundary_quiet_deadline = psx_next_service_cycle;
        g_psx_boundary_quiet_accesses = g_mmio_access_count - g_mmio_event_wait_reads;
    } else {
        g_psx_boundary_quiet = 0;
    }
    s_deadline_set_cycle = psx_cycle_count;
    s_deadline_set_accesses = moving_accesses();
    s_deadline_set_gen = g_psx_device_gen;
}

// The deadline was worked out at this cycle from the devices as they stand, and it stands there.
bool deadline_fresh() {
    return psx_next_service_cycle == s_proven_deadline &&
           s_deadline_set_cycle == psx_cycle_count && s_deadline_set_accesses == moving_accesses() &&
           s_deadline_set_gen == g_psx_device_gen;
}

// The devices stand where the last deadline asked them: no step, register access or device change
// since, outside a reference timing model (whose runtime may move between its events).
__attribute__((always_inline)) inline bool devices_as_asked() {
    return !g_reference_timing_model && s_deadline_set_cycle == s_devices_synced_cycle &&
           s_deadline_set_accesses == moving_accesses() && s_deadline_set_gen == g_psx_device_gen;
}

// The deadline the last catch-up or eventless service set stands (no access or device moved an
// event since) in the plain clock: no replay, per-cycle stepping, freeze or bus hold, and a reference
// timing model only where its devices were quiet when the deadline was set. The cycle sampler needs
// nothing here: its next sample is one of the deadline's bounds. The first form is for a caller
// that has seen to it that no catch-up runs and the clock is not frozen.
__attribute__((always_inline)) inline bool deadline_stands_outside() {
    return psx_next_service_cycle == s_proven_deadline && !g_event_step_conservative && !g_ls_replay_active &&
           (!g_reference_timing_model || s_reference_quiet) && !s_bus_hold;
}
__attribute__((always_inline)) inline bool deadline_stands() {
    return !psx_in_device_service && !g_psx_guest_time_frozen && deadline_stands_outside();
}

void take_cycle_samples(uint64_t target) {
    if (!psx_cycle_sample_period || !psx_cycle_sample_hook) return;
    if (s_next_cycle_sample == 0 || target + psx_cycle_sample_period < s_next_cycle_sample) {
        s_next_cycle_sample = target + psx_cycle_sample_period;
    } else if (target >= s_next_cycle_sample) {
        const uint64_t first = s_next_cycle_sample;
        const uint64_t k = (target - first) / psx_cycle_sample_period + 1;
        s_next_cycle_sample += k * psx_cycle_sample_period;
        psx_cycle_sample_hook(target, k > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(k), first);
    }
}

// stands: deadline_stands() as the caller found it.
void catch_up_standing(bool stands) {
    if (g_plp_cycle_diag) g_plp_svc_calls++;
    g_psx_cycle_fast_limit = 0;
    // Short of a proven deadline the first sub-step's question has its answer already: no device
    // event falls before the deadline, set where the devices stand, so they step to now in one.
    uint64_t known_quiet_until = stands ? s_proven_deadline : 0;
    // The devices' answer to the last deadline's question still holds for the first step.
    bool answered = known_quiet_until && devices_as_asked();
    const bool caught_up = s_devices_synced_cycle == psx_cycle_count;
    // The devices' next event where the last step ended short of it, 0 where it is not known.
    uint64_t predicted_due = 0;
    psx_in_device_service = 1;
    const uint64_t target = psx_cycle_count;
    if (s_devices_synced_cycle < target) {
        psx_cycle_count = s_devices_synced_cycle;
        // Its events were served when the deadline was set; a VBlank a card hold kept back may fire now.
        if (answered) {
            const uint32_t since_vblank = interrupts_get_cycles_since_vblank();
            serve_scheduled_events();
            if (interrupts_get_cycles_since_vblank() != since_vblank) answered = false;
        } else {
            serve_scheduled_events();
        }
        while (psx_cycle_count < target) {
            const uint64_t left = target - psx_cycle_count;
            const uint32_t remaining = left > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
            if (target < known_quiet_until) {
                known_quiet_until = 0;
                if (answered && s_set_reference_none) predicted_due = s_deadline_set_cycle + s_set_device_step;
                advance_all(remaining);
                serve_scheduled_events();
                continue;
            }
            known_quiet_until = 0;
            bool reference_alone = s_set_reference_alone;
            const uint32_t step = answered ? s_set_device_step : next_device_step(&reference_alone);
            const bool reference_none = answered ? s_set_reference_none : s_asked_reference_none;
            answered = false;
            if (step == 1 && walk_alone(remaining)) continue;
            const uint32_t n = min_u32(step, remaining);
            if (remaining >= step) ++s_event_steps;
            // The reference GPU runtime serves its own event at its cycle however it is stepped; the
            // other devices have none up to it.
            if (n == 1 || remaining < step || reference_alone) {
                // Short of every event, the next one stays where it was asked for.
                if (remaining < step && reference_none) predicted_due = psx_cycle_count + step;
                advance_all(n);
            } else if (queue_wait(step)) {
                // The walk's cycles before the queue's event move nothing but the queue's credit.
            } else {
                // The cycle an event falls on is always a one-cycle step of its own.
                advance_all(step - 1);
                advance_all(1);
            }
            serve_scheduled_events();
        }
        s_devices_synced_cycle = target;
    }
    take_cycle_samples(target);
    // Caught up already, the deadline worked out here stands: asking again would get the same answer.
    if (caught_up && deadline_fresh() && !g_reference_timing_model) {
        psx_in_device_service = 0;
    } else {
        // The step's end asks nothing new where no register access, cleared deadline or reference
        // runtime can have moved that event, and no sample ran between.
        const bool known = predicted_due > target && !g_reference_timing_model && !psx_cycle_sample_hook &&
                           others_due_stands(target);
        set_deadline(known ? static_cast<uint32_t>(predicted_due - target) : 0);
    }
    if (s_absorb_hold) {
        s_absorbed += s_bus_hold;
        s_bus_hold = 0;
    }
    g_psx_bus_hold_cycles += s_bus_hold;
    if (s_bus_hold) {
        // The CPU resumes after the hold; the devices live through it at the next charge, or at the
        // deadline just set where it lies past the hold: no device has an event before it, so stepping
        // them there in one go ends where stepping them at each charge would.
        psx_cycle_count += s_bus_hold;
        s_bus_hold = 0;
        if (g_reference_timing_model || psx_next_service_cycle <= psx_cycle_count) {
            psx_next_service_cycle = psx_cycle_count;
            s_device_due = psx_cycle_count;
        }
    }
    if (target >= s_next_periodic) {
        others_catch_up();
        if (target >= s_next_watchdog) {
            // The watchdog and a netplay pump may move what the deadline was worked out from.
            s_deadline_set_cycle = ~uint64_t(0);
            s_others_known = false;
            s_next_watchdog = target + 65536;
            psx_cycles_watchdog_fire();
            if (psx_netplay_active()) psx_netplay_pump();
        }
        if (target >= s_next_pc_sample) {
            s_deadline_set_cycle = ~uint64_t(0);
            s_others_known = false;
            s_next_pc_sample = target + 1048576;
            psx_cycles_pc_sample_fire();
        }
        s_next_periodic = std::min(s_next_watchdog, s_next_pc_sample);
    }
    s_proven_deadline = psx_next_service_cycle;
    s_deferred_read_cycle = 0;
}

inline void catch_up() { catch_up_standing(deadline_stands()); }
// For a caller outside a catch-up and a frozen clock.
inline void catch_up_outside() { catch_up_standing(deadline_stands_outside()); }

// A catch-up at `cycle` would take no sample and would not start the sampler's period (it has none
// yet, or a state load moved the clock back past it), so whether it runs there moves no sample.
bool sampler_quiet_at(uint64_t cycle) {
    if (!psx_cycle_sample_period || !psx_cycle_sample_hook) return true;
    return s_next_cycle_sample > cycle && cycle + psx_cycle_sample_period >= s_next_cycle_sample;
}

// Stepping the devices later in one go ends where stepping them now would only in the plain clock.
bool read_may_defer() {
    return deadline_stands() && psx_cycle_count < psx_next_service_cycle && sampler_quiet_at(psx_cycle_count);
}

// A deadline that no device event set, only the cap or the cycle sampler (the devices' next event
// lies ahead, their state proven since, no periodic work due): the devices stay behind, as after a
// deferred read, since stepping them later in one go ends where stepping them now would in the
// plain clock; only the sampler runs and the deadline moves on by the same rule. The cycle is kept
// as a deferred read's, for whoever needs the devices where a full catch-up would have left them.
bool eventless_service(bool stands) {
    const uint64_t target = psx_cycle_count;
    if (!stands || g_plp_cycle_diag || target >= std::min(s_device_due, s_next_periodic))
        return false;
    g_psx_cycle_fast_limit = 0;
    take_cycle_samples(target);
    uint64_t deadline = s_device_due - target < kMaxServiceStep ? s_device_due : target + kMaxServiceStep;
    if (psx_cycle_sample_period && psx_cycle_sample_hook && s_next_cycle_sample > target &&
        s_next_cycle_sample < deadline)
        deadline = s_next_cycle_sample;
    psx_next_service_cycle = deadline;
    s_proven_deadline = deadline;
    s_deferred_read_cycle = target;
    return true;
}

// A crossed deadline, outside a catch-up and a frozen clock.
void service_deadline() {
    const bool stands = deadline_stands_outside();
    if (!eventless_service(stands)) catch_up_standing(stands);
}

enum class Service { crossed_deadline, devices_to_now };

// A service asked from outside a catch-up: a frozen clock only re-arms; a crossed deadline leaves
// the devices behind when no device event is due, while a caller that needs them now gets them there.
__attribute__((always_inline)) inline void service_outside(Service service) {
    if (g_psx_guest_time_frozen) {
        rearm_frozen();
        return;
    }
    if (psx_in_device_service) return;
    if (service == Service::devices_to_now) {
        catch_up_outside();
    } else {
        service_deadline();
    }
}

void sync_for_access() {
    core_fold_pending_cycles();
    if (g_psx_guest_time_frozen) {
        rearm_frozen();
        return;
    }
    if (s_devices_synced_cycle == psx_cycle_count) {
        // The coming register access may move a device's next event.
        if (!psx_in_device_service && !deadline_fresh()) {
            set_deadline();
            s_proven_deadline = psx_next_service_cycle;
        }
        return;
    }
    if (!psx_in_device_service) catch_up_outside();
}

// Adds folded cycles to the count, servicing a crossed deadline.
void charge_direct(uint32_t v) {
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(v);
        return;
    }
    psx_cycle_count += v;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) {
        if (g_psx_guest_time_frozen) {
            rearm_frozen();
        } else {
            service_deadline();
        }
    }
}

// Folds the batch into n; on 32-bit overflow the batch is charged on its own first.
uint32_t fold_batch(uint32_t n) {
    const uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (b == 0) return n;
    if (n + b < n) {
        psx_advance_cycles_slow(b);
        return n;
    }
    return n + b;
}

// Kept in line: it sits on the charge path.
__attribute__((always_inline)) inline void add_and_service(uint64_t v) {
    psx_cycle_count += v;
    if (psx_cycle_count >= psx_next_service_cycle) service_outside(Service::crossed_deadline);
}

}  // namespace

uint64_t psx_get_cycle_count() { return psx_cycle_count_now(); }

void psx_cyc_charge(uint32_t n) {
    if (n == 0) return;
    bool scaled = false;
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        n = psx_gcs_scale(n);
        if (n == 0) return;
        if (!g_psx_gcs_batch) {
            psx_advance_cycles(n);
            return;
        }
        scaled = true;
    }
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(fold_batch(n));
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (g_psx_cyc_local_acc && !scaled) {
        uint32_t* acc = g_psx_cyc_local_acc;
        const uint32_t held = *acc;
        if (held + n >= held && held + n <= 0x0FFFFFFFu) {
            *acc = held + n;
            return;
        }
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        const uint64_t v = static_cast<uint64_t>(held) + g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        add_and_service(v);
        g_psx_cyc_local_acc = acc;
        *acc = n;
        return;
    }
    uint32_t b = g_psx_cyc_batch;
    if (b + n < b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        add_and_service(b);
        b = 0;
    }
    const uint32_t s = b + n;
    if (g_psx_cyc_bb_defer > 0 && !scaled) {
        g_psx_cyc_batch = s;
        return;
    }
    if (b == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) {
            g_psx_cyc_batch_limit = 1;
        } else {
            const uint64_t dist = psx_next_service_cycle - psx_cycle_count;
            g_psx_cyc_batch_limit = dist < kPsxCycBatchCap ? static_cast<uint32_t>(dist) : kPsxCycBatchCap;
        }
    }
    if (s >= g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        add_and_service(s);
    } else {
        g_psx_cyc_batch = s;
    }
}

void psx_advance_cycles(uint32_t n) {
    n = fold_batch(n);
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    add_and_service(n);
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) rearm_frozen();
        return;
    }
    if (g_event_step_conservative && psx_in_device_service) {
        // A device charging time while it is being stepped: never step the devices again from here.
        psx_cycle_count += n;
    } else if (g_event_step_conservative) {
        others_catch_up();
        psx_in_device_service = 1;
        interrupts_service_scheduled_events();
        uint32_t rem = n;
        for (;;) {
            while (g_event_step_conservative && rem > 1) {
                advance_all(1);
                interrupts_service_scheduled_events();
                rem--;
            }
            const uint32_t to_vblank = interrupts_cycles_to_vblank();
            if (to_vblank == 0 || to_vblank >= rem) break;
            advance_all(to_vblank);
            interrupts_service_scheduled_events();
            rem -= to_vblank;
        }
        if (rem) advance_all(rem);
        psx_in_device_service = 0;
        psx_next_service_cycle = 0;
        s_devices_synced_cycle = psx_cycle_count;
    } else {
        add_and_service(n);
    }
    s_net_pump_throttle += n;
    if (s_net_pump_throttle > 65535) {
        s_net_pump_throttle = 0;
        if (psx_netplay_active()) psx_netplay_pump();
    }
}

void core_others_catch_up() { others_catch_up(); }
void core_deadline_forget() {
    s_walk_due_cycle = ~uint64_t(0);
    s_proven_deadline = kUnproven;
    s_others_known = false;
}

void psx_cycles_hold_bus(uint32_t n) {
    // Stepping one cycle at a time or replaying keeps the devices' own clock: no hold there.
    if (!psx_in_device_service || g_event_step_conservative || g_ls_replay_active || g_psx_guest_time_frozen) return;
    s_bus_hold += n;
    // The write queue drains over the same bus: a store still in it lands that much later.
    if (g_psx_console_bus.drained_at > psx_cycle_count) g_psx_console_bus.drained_at += n;
}

void psx_devices_service_to_now() {
    service_outside(Service::devices_to_now);
    if (!psx_in_device_service) others_catch_up();
}

void core_devices_service_to_now_leaving_others() { service_outside(Service::devices_to_now); }

void psx_devices_service_deadline() { service_outside(Service::crossed_deadline); }

// The first cycle at which a crossed deadline needs more than an eventless service: a device event,
// the watchdog or the PC sample. 0 while the deadline does not stand.
uint64_t psx_cycles_eventless_until() {
    if (!deadline_stands() || g_plp_cycle_diag) return 0;
    return std::min(s_device_due, s_next_periodic);
}

void core_fold_pending_cycles_held() {
    if (g_psx_cyc_local_acc && *g_psx_cyc_local_acc) {
        uint32_t* acc = g_psx_cyc_local_acc;
        const uint32_t held = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        charge_direct(fold_batch(held));
        g_psx_cyc_local_acc = acc;
    }
    if (g_psx_cyc_batch) {
        const uint32_t b = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        charge_direct(b);
    }
}

void psx_cycles_fold_pending() { core_fold_pending_cycles(); }

void psx_devices_mmio_sync() {
    sync_for_access();
    if (!psx_in_device_service) others_catch_up();
    s_proven_deadline = kUnproven;
}

void psx_devices_mmio_sync_for_timed_read() { sync_for_access(); }

void psx_devices_mmio_sync_for_read() {
    core_fold_pending_cycles();
    if (read_may_defer()) {
        s_deferred_read_cycle = psx_cycle_count;
    } else {
        sync_for_access();
    }
    s_event_steps_at_wait_read = s_event_steps;
}

uint64_t psx_devices_catch_up_holding_off() {
    if (psx_in_device_service || g_psx_guest_time_frozen) return ~uint64_t(0);
    s_absorb_hold = true;
    s_absorbed = 0;
    catch_up_outside();
    s_absorb_hold = false;
    return s_absorbed;
}

uint64_t psx_cycles_periodic_due() {
    const uint64_t periodic = s_next_periodic;
    return psx_cycle_sample_period && psx_cycle_sample_hook ? std::min(periodic, s_next_cycle_sample) : periodic;
}

uint32_t psx_devices_cycles_to_event_but_walk() {
    if (s_devices_synced_cycle != psx_cycle_count || psx_in_device_service || g_reference_timing_model) return 0;
    return min_u32(others_step(), g_psx_devices.source_gpu_runtime_cycles_to_event());
}

bool core_devices_wait_behind_for_room(uint64_t room, uint32_t beyond) {
    const uint64_t now = psx_cycle_count;
    const uint64_t synced = s_devices_synced_cycle;
    if (synced >= now || room <= now || room - now > kMaxServiceStep || g_plp_cycle_diag) return false;
    // The devices' own next event is the deadline, with no periodic work, sample or reference model
    // before it: a catch-up to now steps them there in one go and sets the deadline at the room again.
    if (!deadline_stands() || psx_next_service_cycle != room || s_device_due != room || s_next_periodic <= room ||
        g_reference_timing_model || (psx_cycle_sample_period && psx_cycle_sample_hook))
        return false;
    // The others stand behind already (so that a step's service of the scheduled events only moves
    // the generation) and stay there past the room, their next event as known from both cycles.
    if (!s_others_lag || !s_others_lag_ok || !others_due_stands(now) || synced < s_others_set_cycle) return false;
    if (s_others_due <= room || (s_others_due != kNoOthers && s_others_due - now <= beyond)) return false;
    if (g_psx_devices.source_gpu_runtime_cycles_to_event() != 0xFFFFFFFFu) return false;
    // A DMA interrupt the loop sees comes no sooner than the pass's own test finds after the catch-up
    // to now: the DMA's distances are counted from where it stands, and the step shortens each by
    // at most the cycles it steps.
    if (g_psx_devices.dma_cycles_to_deliverable_irq(g_core_i_mask) <= uint64_t(beyond) + (now - synced)) return false;
    // A catch-up that takes the last deadline's answer finds the room in it.
    if (devices_as_asked() && (s_deadline_set_cycle + s_set_device_step != room || s_set_reference_alone)) return false;
    // The queue's room as far from where the devices stand as the clock says: a queue that counts its
    // credit from its last service answers alike from both cycles, and its wait is not taken so.
    psx_cycle_count = synced;
    const uint32_t wait = g_psx_devices.gpu_queue_cycles_to_event();
    psx_cycle_count = now;
    return wait == room - synced;
}

uint64_t core_devices_wait_for_room_holding_off(uint64_t room) {
    // The catch-up's one step from where the devices stand, as its loop makes it here: the scheduled
    // events' services before and after it only move the generation (the others stand behind), the
    // step is the wait for the queue's event with the others left behind, no sample runs and the
    // periodic work lies past the room.
    const uint32_t step = static_cast<uint32_t>(room - s_devices_synced_cycle);
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    ++g_psx_device_gen;
    ++s_event_steps;
    psx_cycle_count = room;
    g_psx_devices.gpu_queue_service();
    g_psx_devices.dma_advance(1);
    others_lag_by(step);
    ++g_psx_device_gen;
    s_devices_synced_cycle = room;
    set_deadline();
    const uint64_t held = s_bus_hold;
    s_bus_hold = 0;
    s_proven_deadline = psx_next_service_cycle;
    s_deferred_read_cycle = 0;
    return held;
}

uint32_t psx_devices_cycles_to_event_but_dma() {
    if (s_devices_synced_cycle != psx_cycle_count || psx_in_device_service || g_reference_timing_model) return 0;
    uint32_t m = others_step();
    m = min_u32(m, g_psx_devices.gpu_queue_cycles_to_event());
    return min_u32(m, g_psx_devices.source_gpu_runtime_cycles_to_event());
}

void psx_devices_service_for_wait_read() {
    if (read_may_defer()) {
        s_deferred_read_cycle = psx_cycle_count;
        return;
    }
    service_outside(Service::devices_to_now);
}

int64_t psx_devices_mmio_read_ahead_cycles() {
    core_fold_pending_cycles();
    if (!read_may_defer() || s_devices_synced_cycle > psx_cycle_count) return -1;
    return static_cast<int64_t>(psx_cycle_count - s_devices_synced_cycle + s_others_lag);
}

uint64_t psx_devices_cycles_behind() {
    // Inside a catch-up the count is the devices' own time; the others may stand behind it.
    if (psx_in_device_service || psx_cycle_count <= s_devices_synced_cycle) return s_others_lag;
    return psx_cycle_count - s_devices_synced_cycle + s_others_lag;
}

int psx_cycles_event_since_wait_read() { return core_event_since_wait_read() ? 1 : 0; }

void psx_devices_mmio_read_ahead_taken() { s_deferred_read_cycle = psx_cycle_count; }

void core_sync_deferred_reads_leaving_others() {
    const uint64_t at = s_deferred_read_cycle;
    if (at <= s_devices_synced_cycle || psx_in_device_service || g_psx_guest_time_frozen) return;
    const uint64_t now = psx_cycle_count;
    psx_cycle_count = at;
    catch_up_outside();
    psx_cycle_count = now + (psx_cycle_count - at);
    if (psx_cycle_count >= psx_next_service_cycle) catch_up();
}

void psx_devices_sync_deferred_reads() {
    if (!psx_in_device_service && !g_psx_guest_time_frozen) others_catch_up();
    core_sync_deferred_reads_leaving_others();
}

int psx_cycle_replay_begin(uint64_t start) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    psx_devices_sync_deferred_reads();
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start;
    s_walk_due_cycle = ~uint64_t(0);
    s_cycle_replay_active = 1;
    return 1;
}

int psx_cycle_replay_running() { return s_cycle_replay_active; }

uint64_t psx_cycle_replay_end() {
    const uint64_t reached = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return reached;
}

void psx_cycles_reset_for_boot() {
    s_others_lag = 0;
    s_others_known = false;
    s_walk_due_cycle = ~uint64_t(0);
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_periodic = 0;
    s_next_cycle_sample = 0;
    s_proven_deadline = kUnproven;
    s_deferred_read_cycle = 0;
}

void psx_cycles_resync_after_restore() {
    s_others_lag = 0;
    s_others_known = false;
    s_walk_due_cycle = ~uint64_t(0);
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_proven_deadline = kUnproven;
    s_deferred_read_cycle = 0;
    psx_idle_skip_resync_after_restore(psx_cycle_count);
    g_psx_cycle_fast_limit = 0;
    g_cpu_hooks.irq_ambient_resync_after_restore();
}

void psx_event_step_conservative_env_init() {
    static const bool on = psx_switches().core.event_step_conservative;
    g_event_step_conservative = on ? 1 : 0;
}

void psx_cycles_watchdog_fire() { starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire() { starvation_ring_pc_sample(); }
