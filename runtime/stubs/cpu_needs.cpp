// Weak stand-ins for the CPU's neighbours: a small but real memory bus (2 MiB RAM with mirrors,
// scratchpad, a BIOS-area region, I_STAT/I_MASK), a plain cycle counter with a VBlank every
// 564,480 cycles, a minimal interrupt poll that runs the guest handler nested under an escape
// point, and BIOS backend activation. The real subsystems replace all of it at link time.
#include "runtime/stubs/cpu_needs.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/stub.h"

// The core's stand-in dispatch hooks, when that stand-in is linked.
namespace core_stub {
__attribute__((weak)) void set_dispatch(void (*dispatch)(CPUState* cpu, uint32_t pc));
__attribute__((weak)) void set_dispatch_call(uint32_t (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t ret));
}  // namespace core_stub

namespace {
constexpr uint32_t kRamBytes = 8u << 20;
constexpr uint64_t kVblankPeriod = 564480;

alignas(8) uint8_t s_ram[kRamBytes];
alignas(8) uint8_t s_scratch[1024];
alignas(8) uint8_t s_bios[512 * 1024];
uint32_t* s_sr_ptr = nullptr;
uint32_t* s_cause_ptr = nullptr;
uint32_t s_i_stat = 0;
uint32_t s_i_mask = 0;
uint64_t s_next_vblank = kVblankPeriod;
uint32_t s_in_exception = 0;
int32_t s_nest_depth = 0;
uint32_t s_compiled_resume_pc = 0;
uint64_t s_last_check_cycle = ~0ull;
uint32_t s_last_check_pc = 0;
const PsxBiosBackend* s_active_backend = nullptr;

// Host pointer for a guest address, or null for unmapped space (*io = physical I/O address).
uint8_t* map(uint32_t addr, uint32_t* io) {
    *io = 0;
    uint32_t phys = addr & 0x1FFFFFFF;
    if (addr >= 0xC0000000) return nullptr;
    if ((addr & 0x1F800000) == 0) return s_ram + (phys & g_psx_ram_mask);
    if (phys >= 0x1F800000 && phys < 0x1F800400) return s_scratch + (phys & 0x3FF);
    if (phys >= 0x1FC00000 && phys < 0x1FC80000) return s_bios + (phys - 0x1FC00000);
    if (phys >= 0x1F801000 && phys < 0x1F804000) *io = phys;
    return nullptr;
}

uint32_t read_n(uint32_t addr, int w) {
    uint32_t io;
    uint8_t* p = map(addr, &io);
    if (!p) {
        if (io == 0x1F801070) return s_i_stat;
        if (io == 0x1F801074) return s_i_mask;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < w; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void write_n(uint32_t addr, uint32_t v, int w, bool cpu) {
    if (cpu && s_sr_ptr && (*s_sr_ptr & 0x10000) && g_host_store_depth == 0 && g_dma_exec_depth == 0) return;
    uint32_t io;
    uint8_t* p = map(addr, &io);
    if (!p) {
        if (io == 0x1F801070) s_i_stat &= v;
        if (io == 0x1F801074) s_i_mask = v & 0x7FF;
        if (io) psx_irq_refresh_cause_ip2();
        return;
    }
    uint32_t phys = addr & 0x1FFFFFFF;
    if (phys >= 0x1FC00000) return;  // ROM
    if ((addr & 0x1F800000) == 0) {
        uint32_t p_ram = phys & g_psx_ram_mask;
        if (w == 4 && dirty_ram_store_filter_word(p_ram, v)) return;
        dirty_ram_store_side_effects(p_ram, uint32_t(w), v);
    }
    for (int i = 0; i < w; ++i) p[i] = uint8_t(v >> (8 * i));
}

void service_clock() {
    while (psx_cycle_count >= s_next_vblank) {
        s_next_vblank += kVblankPeriod;
        psx_irq_raise(0, 0);
    }
}

// Runs the guest handler for a pending interrupt to completion (RFE escape or return).
void deliver(CPUState* cpu) {
    ++g_irq_deliver_count;
    const uint32_t prev_in_exception = s_in_exception;
    s_in_exception = 1;
    ++s_nest_depth;
    uint32_t& sr = cpu->cop0[COP0_SR];
    uint32_t& cause = cpu->cop0[COP0_CAUSE];
    cause &= 0xFF00;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3C);
    uint32_t epc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc
                   : s_compiled_resume_pc ? s_compiled_resume_pc
                                          : cpu->pc;
    bool valid = epc && (epc & 3) == 0 && ((epc & 0x1FFFFFFF) < g_psx_ram_size || psx_is_dispatchable(epc));
    g_exc_escape_reason = valid ? 0 : 3;
    if (!valid) {
        psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0);
        epc = PSX_EXCEPTION_SENTINEL;
    }
    cpu->cop0[COP0_EPC] = epc;
    g_exception_real_epc = epc;
    dirty_ram_ld_delay_flush(cpu);
    uint32_t snap[32];
    memcpy(snap, cpu->gpr, sizeof snap);
    const uint32_t snap_hi = cpu->hi, snap_lo = cpu->lo;
    uint32_t handler = 0xBFC00180;
    if (!(sr & 0x400000)) {
        uint32_t w0 = cpu->read_word(0x80000080), w1 = cpu->read_word(0x80000084);
        handler = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFF)));
        uint32_t rt = (w1 >> 16) & 31;
        if (rt) cpu->gpr[rt] = handler;
    }
    sigjmp_buf saved;
    memcpy(&saved, &exception_jmpbuf, sizeof saved);
    const uint32_t saved_resume = g_dirty_safe_resume_pc, saved_active = g_dirty_interp_active,
                   saved_phase = g_exec_phase;
    const int32_t saved_depth = g_psx_dispatch_depth;
    g_dirty_safe_resume_pc = 0;
    g_psx_dispatch_depth = 0;
    g_exec_phase = 3;
    if (sigsetjmp(exception_jmpbuf, 0) == 0) psx_dispatch(cpu, handler);
    memcpy(&exception_jmpbuf, &saved, sizeof saved);
    g_dirty_safe_resume_pc = saved_resume;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;
    const uint32_t exit_pc = cpu->pc;
    if (g_exc_escape_reason == 3 || ((exit_pc ^ epc) & 0x1FFFFFFF) == 0) {
        const uint32_t k0 = cpu->gpr[26];
        memcpy(cpu->gpr, snap, sizeof snap);
        cpu->hi = snap_hi;
        cpu->lo = snap_lo;
        if (g_exc_escape_reason == 1) cpu->gpr[26] = k0;
        if (g_exc_escape_reason == 3) cpu->pc = s_compiled_resume_pc ? s_compiled_resume_pc : s_last_check_pc;
    }
    if (!(sr & 1)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0x0F);
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    s_in_exception = prev_in_exception;
    if (s_nest_depth > 0) --s_nest_depth;
}
}  // namespace

// ---- Memory bus ----
KESTRIVEL_STUB uint8_t* g_psx_ram = s_ram;
KESTRIVEL_STUB uint32_t g_psx_ram_size = 2u << 20;
KESTRIVEL_STUB uint32_t g_psx_ram_mask = (2u << 20) - 1;
KESTRIVEL_STUB int32_t g_host_store_depth = 0;
KESTRIVEL_STUB int32_t g_dma_exec_depth = 0;

KESTRIVEL_STUB void memory_init(const char*) {
    memset(s_ram, 0, sizeof s_ram);
    memset(s_scratch, 0, sizeof s_scratch);
    s_i_stat = s_i_mask = 0;
    dirty_ram_reset_for_boot();
}
KESTRIVEL_STUB void memory_set_sr_ptr(uint32_t* sr) { s_sr_ptr = sr; }
KESTRIVEL_STUB uint32_t psx_read_word(uint32_t addr) { return read_n(addr, 4); }
KESTRIVEL_STUB uint32_t psx_read_half(uint32_t addr) { return read_n(addr, 2); }
KESTRIVEL_STUB uint32_t psx_read_byte(uint32_t addr) { return read_n(addr, 1); }
KESTRIVEL_STUB void psx_write_word(uint32_t addr, uint32_t value) { write_n(addr, value, 4, true); }
KESTRIVEL_STUB void psx_write_half(uint32_t addr, uint32_t value) { write_n(addr, value, 2, true); }
KESTRIVEL_STUB void psx_write_byte(uint32_t addr, uint32_t value) { write_n(addr, value, 1, true); }
KESTRIVEL_STUB void psx_host_write_word(uint32_t addr, uint32_t value) {
    ++g_host_store_depth;
    write_n(addr, value, 4, false);
    --g_host_store_depth;
}
KESTRIVEL_STUB void psx_host_write_half(uint32_t addr, uint32_t value) {
    ++g_host_store_depth;
    write_n(addr, value, 2, false);
    --g_host_store_depth;
}
KESTRIVEL_STUB void psx_host_write_byte(uint32_t addr, uint32_t value) {
    ++g_host_store_depth;
    write_n(addr, value, 1, false);
    --g_host_store_depth;
}
KESTRIVEL_STUB int psx_peek_word(uint32_t addr, uint32_t* out) {
    uint32_t io;
    uint8_t* p = map(addr & ~3u, &io);
    if (!p || !out) return 0;
    *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return 1;
}

// ---- Cycle clock ----
KESTRIVEL_STUB uint64_t psx_cycle_count = 0;
KESTRIVEL_STUB uint64_t psx_get_cycle_count() { return psx_cycle_count; }
KESTRIVEL_STUB void psx_cyc_charge(uint32_t n) {
    psx_cycle_count += n;
    if (psx_cycle_count >= s_next_vblank) service_clock();
}
KESTRIVEL_STUB void psx_cycles_reset_for_boot() {
    psx_cycle_count = 0;
    s_next_vblank = kVblankPeriod;
}

// ---- Interrupt controller, poll point, exception delivery ----
KESTRIVEL_STUB sigjmp_buf exception_jmpbuf;
KESTRIVEL_STUB uint32_t g_exc_escape_reason = 0;
KESTRIVEL_STUB uint32_t g_rfe_escape_pending = 0;
KESTRIVEL_STUB uint32_t g_exception_real_epc = 0;
KESTRIVEL_STUB uint64_t g_irq_deliver_count = 0;

KESTRIVEL_STUB void psx_irq_refresh_cause_ip2() {
    if (!s_cause_ptr) return;
    if (s_i_stat & s_i_mask & 0x7FF)
        *s_cause_ptr |= 0x400;
    else
        *s_cause_ptr &= ~0x400u;
}
KESTRIVEL_STUB void psx_irq_raise(uint32_t line, uint32_t) {
    s_i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
}
KESTRIVEL_STUB void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}
KESTRIVEL_STUB void interrupts_init() {
    s_i_stat = s_i_mask = 0;
    s_in_exception = 0;
    s_nest_depth = 0;
    s_compiled_resume_pc = 0;
    s_last_check_pc = 0;
    s_last_check_cycle = ~0ull;
    s_next_vblank = psx_cycle_count + kVblankPeriod;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
}
KESTRIVEL_STUB void psx_check_interrupts(CPUState* cpu) {
    service_clock();
    if (s_in_exception) return;  // the stand-in never nests deliveries
    const uint32_t sr = cpu->cop0[COP0_SR];
    const uint32_t hw = s_i_stat & s_i_mask & 0x7FF;
    const uint32_t sw = sr & cpu->cop0[COP0_CAUSE] & 0x300;
    s_last_check_pc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_resume_pc;
    s_last_check_cycle = psx_cycle_count;
    if (!hw && !sw) return;
    if (!(sr & 1)) return;
    if (hw && !(sr & 0x400)) return;
    deliver(cpu);
}
KESTRIVEL_STUB void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) {
    const uint32_t saved = s_compiled_resume_pc;
    s_compiled_resume_pc = pc;
    psx_check_interrupts(cpu);
    s_compiled_resume_pc = saved;
}
KESTRIVEL_STUB int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return s_last_check_cycle == psx_cycle_count && ((s_last_check_pc ^ pc) & 0x1FFFFFFF) == 0;
}
KESTRIVEL_STUB void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
    if (!psx_interrupts_checked_at_current_cycle(pc)) psx_check_interrupts_at(cpu, pc);
}
KESTRIVEL_STUB int psx_check_interrupts_delay_slot(CPUState*, uint32_t, uint32_t, int, uint32_t) { return 0; }
KESTRIVEL_STUB int psx_interrupt_delivery_needed(CPUState* cpu) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    if (!(s_i_stat & s_i_mask & 0x7FF) || (sr & 0x401) != 0x401) return 0;
    return s_in_exception ? 0 : 1;
}
KESTRIVEL_STUB uint32_t psx_get_in_exception() { return s_in_exception; }
KESTRIVEL_STUB int32_t psx_exception_nest_depth() { return s_nest_depth; }
KESTRIVEL_STUB uint32_t psx_defer_switch_pending() { return 0; }
KESTRIVEL_STUB void psx_note_changethread_in_handler_switch() {}
KESTRIVEL_STUB void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (pc == 0 || (pc & 3)) return;
    s_compiled_resume_pc = pc;
    s_last_check_pc = pc;
}
KESTRIVEL_STUB void psx_irq_clear_resume_latches() {
    s_compiled_resume_pc = 0;
    s_last_check_pc = 0;
    s_last_check_cycle = ~0ull;
}
KESTRIVEL_STUB void psx_snapshot_host_call_reset() {}
KESTRIVEL_STUB uint32_t psx_rfe_mark_escape() {
    g_rfe_escape_pending = 1;
    if (s_in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
    return s_in_exception;
}
KESTRIVEL_STUB void psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending) return;
    if (s_in_exception) {
        if (cpu->pc == PSX_EXCEPTION_SENTINEL) return;
        g_rfe_escape_pending = 0;
        if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
        siglongjmp(exception_jmpbuf, 1);
    }
    g_rfe_escape_pending = 0;
}
KESTRIVEL_STUB void psx_exception_longjmp() { siglongjmp(exception_jmpbuf, 1); }

// ---- BIOS backend registry: one active backend ----
KESTRIVEL_STUB int32_t g_psx_dispatch_depth = 0;
KESTRIVEL_STUB int32_t g_call_unit_depth = 0;
KESTRIVEL_STUB int psx_bios_register(const PsxBiosBackend* backend) { return backend ? 1 : 0; }
KESTRIVEL_STUB int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend) return 0;
    s_active_backend = backend;
    if (core_stub::set_dispatch) core_stub::set_dispatch(backend->dispatch);
    if (core_stub::set_dispatch_call) core_stub::set_dispatch_call(backend->dispatch_call);
    return 1;
}
KESTRIVEL_STUB void psx_dispatch(CPUState* cpu, uint32_t pc) {
    if (s_active_backend && s_active_backend->dispatch) s_active_backend->dispatch(cpu, pc);
}
KESTRIVEL_STUB uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    if (s_active_backend && s_active_backend->dispatch_call) return s_active_backend->dispatch_call(cpu, pc, return_pc);
    return 0;
}
KESTRIVEL_STUB uint32_t psx_bios_active_crc32() { return 0; }
KESTRIVEL_STUB int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

// ---- Bail ledger (a counter until the boot backend lands), kernel bless ----
KESTRIVEL_STUB uint64_t g_psx_bail_count = 0;
KESTRIVEL_STUB void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) { ++g_psx_bail_count; }
KESTRIVEL_STUB int psx_kernel_patch_range_ends_at(uint32_t) { return 0; }
KESTRIVEL_STUB int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
KESTRIVEL_STUB void psx_kernel_bless_note_range(uint32_t, uint32_t) {}
KESTRIVEL_STUB void psx_kernel_bless_resync_after_restore() {}

// ---- DMA diagnostics and flags ----
KESTRIVEL_STUB uint32_t g_dma_initiator_pc = 0;
KESTRIVEL_STUB uint32_t g_dma_cpu_read_wait = 0;
KESTRIVEL_STUB uint32_t dma_current_channel() { return 0; }
KESTRIVEL_STUB uint32_t dma_channel_madr(uint32_t) { return 0; }
KESTRIVEL_STUB uint32_t dma_channel_bcr(uint32_t) { return 0; }

// ---- Load timing (slow entries read without charging), stall model, instruction cache off ----
KESTRIVEL_STUB int psx_load_delay_enabled() {
    static int cached = -1;
    if (cached < 0) {
        const char* v = getenv("PSX_LOAD_DELAY");
        cached = (v && v[0] == '0') ? 0 : 1;
    }
    return cached;
}
KESTRIVEL_STUB uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t, uint32_t) {
    return cpu->read_byte(addr);
}
KESTRIVEL_STUB uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t, uint32_t) {
    return cpu->read_half(addr);
}
KESTRIVEL_STUB uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t, uint32_t) {
    return cpu->read_word(addr);
}
KESTRIVEL_STUB uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr) { return cpu->read_word(addr); }
KESTRIVEL_STUB void psx_muldiv_set(CPUState*, uint32_t) {}
KESTRIVEL_STUB uint32_t psx_mult_latency_s(uint32_t) { return 0; }
KESTRIVEL_STUB uint32_t psx_mult_latency_u(uint32_t) { return 0; }
KESTRIVEL_STUB void psx_muldiv_stall(CPUState*) {}
KESTRIVEL_STUB void psx_gte_stall(CPUState*) {}
KESTRIVEL_STUB void psx_gte_read(CPUState*, unsigned) {}
KESTRIVEL_STUB void psx_cpu_step_boundary_fn(CPUState*, uint32_t) {}
KESTRIVEL_STUB int psx_icache_enabled() { return 0; }
KESTRIVEL_STUB void psx_icache_fetch_miss(CPUState*, uint32_t) {}

// ---- GTE transfers go to the register backing; precise geometry does nothing ----
KESTRIVEL_STUB uint32_t gte_read_data(CPUState* cpu, unsigned reg) { return cpu->gte_data[reg & 31]; }
KESTRIVEL_STUB uint32_t gte_read_ctrl(CPUState* cpu, unsigned reg) { return cpu->gte_ctrl[reg & 31]; }
KESTRIVEL_STUB void gte_write_data(CPUState* cpu, unsigned reg, int value) {
    cpu->gte_data[reg & 31] = uint32_t(value);
}
KESTRIVEL_STUB void gte_write_ctrl(CPUState* cpu, unsigned reg, int value) {
    cpu->gte_ctrl[reg & 31] = uint32_t(value);
}
KESTRIVEL_STUB void gte_execute(CPUState*, int) {}
KESTRIVEL_STUB void gte_precision_store_word(unsigned, unsigned) {}
KESTRIVEL_STUB void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_store(CPUState*, uint32_t, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_alu(CPUState*, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_muldiv(CPUState*, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_cop2(CPUState*, uint32_t) {}
KESTRIVEL_STUB void pgxp_invalidate_word(uint32_t) {}

// ---- Native code pipeline: no shards; resident CRC 0; function-pointer log off ----
KESTRIVEL_STUB int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
KESTRIVEL_STUB int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
KESTRIVEL_STUB int overlay_loader_is_candidate(uint32_t) { return 0; }
KESTRIVEL_STUB uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* flag) {
    if (flag) *flag = 0;
    return 0;
}
KESTRIVEL_STUB int overlay_fp_enabled() { return 0; }
KESTRIVEL_STUB void overlay_loader_note_code_write() {}
KESTRIVEL_STUB void overlay_loader_active_write_check(uint32_t, uint32_t) {}
KESTRIVEL_STUB int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
KESTRIVEL_STUB void overlay_loader_shadow_scheduler_escape_fixup() {}
KESTRIVEL_STUB void overlay_loader_resync_validation_after_restore() {}

// ---- Netplay ----
KESTRIVEL_STUB uint32_t psx_netplay_rb_recover_null_pc(CPUState*) { return 0; }

// ---- Debug server and diagnostics ----
KESTRIVEL_STUB uint64_t s_frame_count = 0;
KESTRIVEL_STUB uint32_t g_debug_last_store_pc = 0;
KESTRIVEL_STUB void psx_fatal_halt(const char* message) {
    fprintf(stderr, "FATAL: %s\n", message);
    fflush(stderr);
    exit(1);
}
KESTRIVEL_STUB void fntrace_maybe_mark_game_started(CPUState*, uint32_t) {}
KESTRIVEL_STUB int fntrace_is_game_started() { return 0; }
KESTRIVEL_STUB void psx_publish_note(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void debug_server_poll() {}
KESTRIVEL_STUB void debug_server_wait_if_paused() {}
KESTRIVEL_STUB void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}

// ---- Mod runtime: no hooks ----
KESTRIVEL_STUB uint32_t g_psx_mod_function_entry_hooks = 0;
KESTRIVEL_STUB uint32_t g_psx_mod_instruction_hooks = 0;

// ---- Reference runtime off ----
KESTRIVEL_STUB int source_gpu_runtime_active() { return 0; }

// ---- LLE scheduler not available yet ----
KESTRIVEL_STUB int psx_lle_change_thread(CPUState*, uint32_t, uint32_t) { return -1; }

// ---- Cycle-clock state the scheduler resets when an escape lands ----
KESTRIVEL_STUB uint32_t g_psx_cyc_batch = 0;
KESTRIVEL_STUB uint32_t g_psx_cyc_batch_limit = 0;
KESTRIVEL_STUB uint32_t* g_psx_cyc_local_acc = nullptr;
KESTRIVEL_STUB int32_t g_psx_cyc_bb_defer = 0;
KESTRIVEL_STUB uint32_t psx_in_device_service = 0;
KESTRIVEL_STUB void psx_devices_mmio_sync() {}
