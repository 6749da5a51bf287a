// Weak stand-ins for the neighbours of the memory/timing core (see core_needs.h).
#include "runtime/stubs/core_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/stub.h"

namespace core_stub {
namespace {
Gpu s_gpu;
FakeDevice s_timers, s_sio, s_cdrom, s_dma;
Sio s_sio_state;
uint32_t s_spu_ctrl = 0;
void (*s_dispatch)(CPUState*, uint32_t) = nullptr;
uint32_t (*s_dispatch_call)(CPUState*, uint32_t, uint32_t) = nullptr;
Polls s_polls;
std::vector<std::pair<uint32_t, uint32_t>> s_events;
std::vector<std::string> s_io_calls;
Sched s_sched;

void note_io(const char* what, uint32_t addr, int values = 0, uint32_t v = 0, uint32_t m = 0) {
    char buf[64];
    if (values == 0) {
        std::snprintf(buf, sizeof buf, "%s %08x", what, addr);
    } else if (values == 1) {
        std::snprintf(buf, sizeof buf, "%s %08x %08x", what, addr, v);
    } else {
        std::snprintf(buf, sizeof buf, "%s %08x %08x %08x", what, addr, v, m);
    }
    s_io_calls.emplace_back(buf);
}

uint32_t query(const FakeDevice& d) {
    if (d.event_at == ~0ull) return 0xFFFFFFFFu;
    if (d.event_at <= psx_cycle_count) return 0;
    uint64_t left = d.event_at - psx_cycle_count;
    return left >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<uint32_t>(left);
}

void advance(FakeDevice& d, uint32_t n) {
    if (d.record) {
        d.advances.push_back(n);
        d.clock_seen.push_back(psx_cycle_count);
    }
    while (d.event_at != ~0ull && psx_cycle_count >= d.event_at) {
        d.fires++;
        if (d.irq_line >= 0) psx_irq_raise(static_cast<uint32_t>(d.irq_line), 0);
        d.event_at = d.period ? d.event_at + d.period : ~0ull;
    }
    if (d.on_advance) d.on_advance(n);
}
}  // namespace

Gpu& gpu() { return s_gpu; }
FakeDevice& timers() { return s_timers; }
FakeDevice& sio() { return s_sio; }
FakeDevice& cdrom() { return s_cdrom; }
FakeDevice& dma() { return s_dma; }
Sio& sio_state() { return s_sio_state; }
void set_spu_ctrl(uint32_t value) { s_spu_ctrl = value; }
void set_dispatch(void (*dispatch)(CPUState*, uint32_t)) { s_dispatch = dispatch; }
void set_dispatch_call(uint32_t (*dispatch_call)(CPUState*, uint32_t, uint32_t)) { s_dispatch_call = dispatch_call; }
Polls& polls() { return s_polls; }
std::vector<std::pair<uint32_t, uint32_t>>& events() { return s_events; }
std::vector<std::string>& io_calls() { return s_io_calls; }
Sched& sched() { return s_sched; }

void reset() {
    s_gpu = Gpu{};
    s_timers = FakeDevice{};
    s_sio = FakeDevice{};
    s_cdrom = FakeDevice{};
    s_dma = FakeDevice{};
    s_sio_state = Sio{};
    s_spu_ctrl = 0;
    s_dispatch = nullptr;
    s_dispatch_call = nullptr;
    s_polls = Polls{};
    s_events.clear();
    s_io_calls.clear();
    s_sched = Sched{};
}

// Internal to this file's stand-ins.
uint32_t query_of(const FakeDevice& d) { return query(d); }
void advance_of(FakeDevice& d, uint32_t n) { advance(d, n); }

}  // namespace core_stub

using core_stub::advance_of;
using core_stub::note_io;
using core_stub::query_of;

// ---- GPU: records GP0/GP1, fixed GPUSTAT, VBlank tick re-raises line 0 and runs the host frame ----
KESTRIVEL_STUB uint32_t gpu_read_gpuread() {
    note_io("gpuread", 0x1F801810);
    return 0;
}
KESTRIVEL_STUB uint32_t gpu_read_gpustat() { return core_stub::gpu().gpustat; }
KESTRIVEL_STUB void gpu_set_gp0_source(uint32_t addr) { core_stub::gpu().gp0_sources.push_back(addr); }
KESTRIVEL_STUB void gpu_write_gp0(uint32_t word) { core_stub::gpu().gp0.push_back(word); }
KESTRIVEL_STUB void gpu_write_gp1(uint32_t word) { core_stub::gpu().gp1.push_back(word); }
KESTRIVEL_STUB uint32_t gpu_queue_cycles_to_event() { return 0xFFFFFFFFu; }
KESTRIVEL_STUB void gpu_queue_service() {}
KESTRIVEL_STUB void gpu_vblank_tick() {
    psx_irq_raise(0, 0);
    core_stub::gpu().host_frames++;
    if (core_stub::gpu().vblank_callback) core_stub::gpu().vblank_callback();
}
KESTRIVEL_STUB void gpu_vblank_flush_present() {}
KESTRIVEL_STUB void gpu_vblank_clear_deferred_present() {}

// ---- CD-ROM: null device ----
KESTRIVEL_STUB uint32_t cdrom_read(uint32_t a) {
    note_io("cdrom r", a);
    return 0;
}
KESTRIVEL_STUB void cdrom_write(uint32_t a, uint32_t v) { note_io("cdrom w", a, 1, v); }
KESTRIVEL_STUB uint32_t cdrom_cycles_to_irq(uint32_t) { return query_of(core_stub::cdrom()); }
KESTRIVEL_STUB void cdrom_advance(uint32_t n) { advance_of(core_stub::cdrom(), n); }

// ---- SIO, MDEC, SPU: null devices ----
KESTRIVEL_STUB uint32_t sio_read(uint32_t a) {
    note_io("sio r", a);
    return 0;
}
KESTRIVEL_STUB void sio_write(uint32_t a, uint32_t v) { note_io("sio w", a, 1, v); }
KESTRIVEL_STUB void sio_tick(uint32_t) { note_io("sio tick", 0); }
KESTRIVEL_STUB void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
KESTRIVEL_STUB uint32_t sio_cycles_to_irq(uint32_t) { return query_of(core_stub::sio()); }
KESTRIVEL_STUB void sio_advance(uint32_t n) { advance_of(core_stub::sio(), n); }
KESTRIVEL_STUB uint32_t sio_get_seq() { return core_stub::sio_state().seq; }
KESTRIVEL_STUB int sio_card_protocol_active() { return core_stub::sio_state().card_protocol_active; }
KESTRIVEL_STUB uint32_t mdec_read(uint32_t a) {
    note_io("mdec r", a);
    return 0;
}
KESTRIVEL_STUB void mdec_write(uint32_t a, uint32_t v) { note_io("mdec w", a, 1, v); }
KESTRIVEL_STUB uint16_t spu_read(uint32_t a) {
    note_io("spu r", a);
    return 0;
}
KESTRIVEL_STUB void spu_write(uint32_t a, uint16_t v) { note_io("spu w", a, 1, v); }
KESTRIVEL_STUB uint16_t spu_ctrl_read() { return static_cast<uint16_t>(core_stub::s_spu_ctrl); }

// ---- root counters: null device with a scriptable event ----
KESTRIVEL_STUB uint32_t timers_read(uint32_t a) {
    note_io("timers r", a);
    return 0;
}
KESTRIVEL_STUB void timers_write(uint32_t a, uint32_t v) { note_io("timers w", a, 1, v); }
KESTRIVEL_STUB uint32_t timers_cycles_to_irq(uint32_t) { return query_of(core_stub::timers()); }
KESTRIVEL_STUB void timers_advance(uint32_t n) { advance_of(core_stub::timers(), n); }

// ---- DMA: null device with a scriptable event ----
KESTRIVEL_STUB int32_t g_dma_exec_depth = 0;
KESTRIVEL_STUB uint32_t dma_read(uint32_t a) {
    note_io("dma r", a);
    return 0;
}
KESTRIVEL_STUB void dma_write(uint32_t a, uint32_t v) { note_io("dma w", a, 1, v); }
KESTRIVEL_STUB void dma_write_masked(uint32_t a, uint32_t v, uint32_t m) { note_io("dma wm", a, 2, v, m); }
KESTRIVEL_STUB uint32_t dma_cycles_to_internal_event() { return query_of(core_stub::dma()); }
KESTRIVEL_STUB void dma_advance(uint32_t n) { advance_of(core_stub::dma(), n); }
KESTRIVEL_STUB uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
KESTRIVEL_STUB uint32_t dma_cdrom_transfer_active() { return 0; }

// ---- reference runtime off; polls counted ----
KESTRIVEL_STUB int source_gpu_runtime_active() { return 0; }
KESTRIVEL_STUB uint32_t source_gpu_runtime_cycles_to_event() { return 0xFFFFFFFFu; }
KESTRIVEL_STUB void source_gpu_runtime_advance() {}
KESTRIVEL_STUB int savestate_pending() { return 0; }
KESTRIVEL_STUB void savestate_poll(CPUState*, uint32_t) { core_stub::s_polls.savestate++; }
KESTRIVEL_STUB void psx_rewind_poll(CPUState*, uint32_t) { core_stub::s_polls.rewind++; }

// ---- native-code pipeline: nothing runs natively ----
KESTRIVEL_STUB void (*g_overlay_flush_pending_cycles)() = nullptr;
KESTRIVEL_STUB int32_t g_shadow_mmio_watch = 0;
KESTRIVEL_STUB void overlay_loader_shadow_escape_fixup(uint64_t) {}
KESTRIVEL_STUB int overlay_loader_shadow_native_thread_switch_bail() { return 0; }

KESTRIVEL_STUB void pgxp_invalidate_word(uint32_t) {}
KESTRIVEL_STUB void starvation_watchdog_check() {}
KESTRIVEL_STUB void starvation_ring_pc_sample() {}

KESTRIVEL_STUB int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
KESTRIVEL_STUB int render_pass_store(uint32_t, uint32_t, uint32_t) { return 0; }

KESTRIVEL_STUB void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) *out = ModFunctionEntryContext{};
}
KESTRIVEL_STUB void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
KESTRIVEL_STUB int psx_mod_function_entry_active() { return 0; }

// ---- netplay and self-check off ----
KESTRIVEL_STUB int psx_netplay_active() { return 0; }
KESTRIVEL_STUB void psx_netplay_pump() {}
KESTRIVEL_STUB void psx_netplay_poll_snap(CPUState*, uint32_t) { core_stub::s_polls.netplay_snap++; }
KESTRIVEL_STUB void psx_selfcheck_poll(CPUState*, uint32_t) { core_stub::s_polls.selfcheck++; }
KESTRIVEL_STUB int psx_selfcheck_enabled() { return 0; }

// ---- debug server and diagnostics ----
KESTRIVEL_STUB void debug_server_poll() { core_stub::s_polls.debug++; }
KESTRIVEL_STUB void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
KESTRIVEL_STUB int32_t g_ram_read_watch_active = 0;
KESTRIVEL_STUB void psx_fatal_halt(const char* message) {
    std::fprintf(stderr, "FATAL: %s\n", message);
    std::fflush(stderr);
    std::exit(1);
}
KESTRIVEL_STUB uint32_t g_debug_current_func_addr = 0;
KESTRIVEL_STUB uint32_t g_debug_last_store_pc = 0;
KESTRIVEL_STUB CPUState* debug_cpu_ptr = nullptr;
KESTRIVEL_STUB uint64_t s_frame_count = 0;
KESTRIVEL_STUB void psx_publish_note(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void event_ring_record(uint32_t kind, uint32_t detail) {
    core_stub::s_events.emplace_back(kind, detail);
}
KESTRIVEL_STUB void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t) {
    core_stub::s_events.emplace_back(kind, detail);
}
KESTRIVEL_STUB void device_trace_note(uint32_t, uint32_t) {}

// ---- code guards, kernel bless: nothing tracked ----
KESTRIVEL_STUB bool dirty_ram_store_filter_word(uint32_t, uint32_t) { return false; }
KESTRIVEL_STUB void dirty_ram_store_side_effects(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void dirty_ram_reset_for_boot() {}
KESTRIVEL_STUB void psx_kernel_bless_reset_for_boot() {}

// ---- fibers: one main context ----
KESTRIVEL_STUB void* psx_fiber_current() {
    static int main_context;
    return &main_context;
}

// ---- CPU, dispatcher, interpreter ----
KESTRIVEL_STUB uint32_t g_dirty_safe_resume_pc = 0;
KESTRIVEL_STUB uint32_t g_cosim_dirty_pump_site = 0;
KESTRIVEL_STUB uint32_t g_dirty_interp_active = 0;
KESTRIVEL_STUB uint32_t g_exec_phase = 0;
KESTRIVEL_STUB int32_t g_psx_dispatch_depth = 0;
KESTRIVEL_STUB int32_t g_call_unit_depth = 0;
KESTRIVEL_STUB uint32_t g_psx_call_bail = 0;
KESTRIVEL_STUB uint64_t g_psx_bail_anomaly = 0;
KESTRIVEL_STUB uint32_t dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (cpu->ld_pend_reg != 0) cpu->gpr[cpu->ld_pend_reg & 31] = cpu->ld_pend_value;
    cpu->ld_pend_reg = 0;
    cpu->ld_pend_age = 0;
    cpu->gpr[0] = 0;
    return 0;
}

// ---- lockstep and data shards off ----
KESTRIVEL_STUB uint32_t g_ls_mode = 0;
KESTRIVEL_STUB uint32_t g_ls_replay_active = 0;
KESTRIVEL_STUB int32_t g_ls_suppress_record = 0;
KESTRIVEL_STUB uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
KESTRIVEL_STUB void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void ls_note_exception_entry() {}
KESTRIVEL_STUB void ls_shadow_record_unreplayable() {}
KESTRIVEL_STUB uint32_t g_ds_recording = 0;
KESTRIVEL_STUB void ds_note_read(uint32_t, uint32_t) {}
KESTRIVEL_STUB void ds_note_write(uint32_t, uint32_t) {}
KESTRIVEL_STUB void ds_note_dma_write() {}

// ---- guest thread scheduler (not running), dispatch through one settable backend ----
KESTRIVEL_STUB sigjmp_buf g_scheduler_jmpbuf;
KESTRIVEL_STUB SchedEscape g_sched_escape = {0, 0, 0};
// The current TCB is the first word of the process control block that guest 0x108 points to.
KESTRIVEL_STUB uint32_t psx_sched_current_tcb(CPUState*) {
    uint32_t pcb = 0, tcb = 0;
    if (!psx_peek_word(0x80000108u, &pcb) || pcb == 0) return 0;
    return psx_peek_word(pcb, &tcb) ? tcb : 0;
}
KESTRIVEL_STUB void psx_sched_set_current_tcb(CPUState*, uint32_t tcb) {
    uint32_t pcb = 0;
    if (psx_peek_word(0x80000108u, &pcb) && pcb != 0) psx_host_write_word(pcb, tcb);
}
KESTRIVEL_STUB void psx_sched_save_context(CPUState*, uint32_t tcb, uint32_t resume_pc) {
    core_stub::s_sched.saved.emplace_back(tcb, resume_pc);
}
KESTRIVEL_STUB void psx_scheduler_rfe_resume(CPUState*, uint32_t, uint32_t) {
    psx_fatal_halt("scheduler resume requested while no guest scheduler runs");
}
KESTRIVEL_STUB int psx_scheduler_can_resume_at(uint32_t) { return 0; }
KESTRIVEL_STUB int psx_scheduler_top_level_resume_active() { return 0; }
KESTRIVEL_STUB int psx_hle_scheduler_enabled() { return core_stub::s_sched.hle_enabled; }
KESTRIVEL_STUB int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != 0x80000048u; }
KESTRIVEL_STUB void psx_dispatch(CPUState* cpu, uint32_t pc) {
    if (core_stub::s_dispatch) core_stub::s_dispatch(cpu, pc);
}
KESTRIVEL_STUB uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    return core_stub::s_dispatch_call ? core_stub::s_dispatch_call(cpu, pc, return_pc) : 0;
}
KESTRIVEL_STUB uint32_t psx_bios_active_crc32() { return 0; }

KESTRIVEL_STUB void dirty_ram_irq_ambient_resync_after_restore() {}
