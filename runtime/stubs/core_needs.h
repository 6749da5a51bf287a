// Stand-ins for the neighbours of the memory/timing core that are not built yet. Each symbol
// carries the owner's exact name and signature; the owner's strong definition replaces the weak
// one here. The core_stub namespace holds the settable behaviour tests use.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#if __has_include("psx/cpu_state.h")
#include "psx/cpu_state.h"
#else
// The guest CPU record (owned by the CPU module); layout fixed for native shards.
struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t reserved0;
    uint32_t (*read_word)(uint32_t);
    void (*write_word)(uint32_t, uint32_t);
    uint32_t (*read_half)(uint32_t);
    void (*write_half)(uint32_t, uint32_t);
    uint32_t (*read_byte)(uint32_t);
    void (*write_byte)(uint32_t, uint32_t);
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t load_credit[33];
    uint8_t load_credit_reg;
    uint8_t load_prev_reg;
    uint8_t load_last_reg;
    int32_t load_last_credit;
    uint32_t ld_pend_reg;
    uint32_t ld_pend_value;
    uint32_t ld_pend_age;
    uint32_t reserved1;
};
static_assert(sizeof(CPUState) == 648);
#endif

// ---- GPU ----
#include "psx/gpu.h"
void gpu_queue_service();

// ---- CD-ROM ----
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
void cdrom_advance(uint32_t cycles);

// ---- SIO, MDEC, SPU ----
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
void sio_tick(uint32_t arg);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
uint32_t sio_cycles_to_irq(uint32_t mask);
void sio_advance(uint32_t cycles);
uint32_t sio_get_seq();
int sio_card_protocol_active();
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value);
uint32_t spu_ctrl_read();

// ---- root counters ----
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
uint32_t timers_cycles_to_irq(uint32_t mask);
void timers_advance(uint32_t cycles);

// ---- DMA ----
extern int32_t g_dma_exec_depth;
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
uint32_t dma_cycles_to_internal_event();
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t mask);

// ---- reference timing runtime, save states, rewind ----
int source_gpu_runtime_active();
uint32_t source_gpu_runtime_cycles_to_event();
void source_gpu_runtime_advance();
int savestate_pending();
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);

// ---- native-code pipeline ----
extern void (*g_overlay_flush_pending_cycles)();
extern int32_t g_shadow_mmio_watch;
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
int overlay_loader_shadow_native_thread_switch_bail();

// ---- precise geometry ----
void pgxp_invalidate_word(uint32_t phys);

// ---- frame timing ----
void starvation_watchdog_check();
void starvation_ring_pc_sample();

// ---- render passes and mod arenas ----
extern uint32_t g_psx_render_pass_active;
int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width);
int render_pass_store(uint32_t addr, uint32_t value, uint32_t width);

// ---- mod runtime ----
struct ModFunctionEntryContext {
    int32_t entry_depth;
    int32_t replacement_depth;
    void* plugin;
    CPUState* cpu;
    uint32_t flag;
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in);
int psx_mod_function_entry_active();

// ---- netplay and self-check ----
int psx_netplay_active();
void psx_netplay_pump();
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
int psx_selfcheck_enabled();

// ---- debug server and diagnostics ----
void debug_server_poll();
void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, uint32_t width);
void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t value);
extern int32_t g_ram_read_watch_active;
[[noreturn]] void psx_fatal_halt(const char* message);
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;
extern CPUState* debug_cpu_ptr;
extern uint64_t s_frame_count;
void psx_publish_note(uint32_t kind, uint32_t pc, uint32_t value);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t status);
void debug_server_log_thread_event(uint32_t kind, CPUState* cpu, uint32_t tcb_from, uint32_t tcb_to, uint32_t pc);
enum EventRingKind : uint32_t {
    EV_NONE = 0,
    EV_IRQ_DELIVER = 1,
    EV_IRQ_GATE = 2,
    EV_ISTAT_RAISE = 3,
    EV_ISTAT_CHANGE = 4,
    EV_DMA_KICK = 5,
    EV_DMA_DONE = 6,
    EV_MODE = 7,
    EV_DMA_SCHED = 8,
    EV_ENQ = 9,
    EV_DEQ = 10,
};
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void device_trace_note(uint32_t line_or_kind, uint32_t value);

// ---- code guards, kernel bless, instruction cache ----
bool dirty_ram_store_filter_word(uint32_t p, uint32_t value);
void dirty_ram_store_side_effects(uint32_t p, uint32_t width, uint32_t value);
void dirty_ram_reset_for_boot();
void psx_kernel_bless_reset_for_boot();
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
void psx_icache_attach_ram(uint8_t* ram, uint32_t size);

// ---- cycle scale, idle skip ----
void psx_guest_cycle_scale_vblank();
int psx_idle_skip_is_enabled();
void psx_idle_note_check(CPUState* cpu, uint32_t pc);

// ---- fibers ----
void* psx_fiber_current();

// ---- CPU, dispatcher, interpreter ----
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
extern uint32_t g_dirty_interp_active;
extern uint32_t g_exec_phase;
extern int32_t g_psx_dispatch_depth;
extern int32_t g_call_unit_depth;
extern uint32_t g_psx_call_bail;
extern uint64_t g_psx_bail_anomaly;
uint32_t dirty_ram_ld_delay_flush(CPUState* cpu);

// ---- lockstep and data shards ----
extern uint32_t g_ls_mode;
extern uint32_t g_ls_replay_active;
extern int32_t g_ls_suppress_record;
uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_note_exception_entry();
void ls_shadow_record_unreplayable();
extern uint32_t g_ds_recording;
void ds_note_read(uint32_t addr, uint32_t count);
void ds_note_write(uint32_t addr, uint32_t count);
void ds_note_dma_write();

// ---- guest thread scheduler, dispatch, BIOS backends ----
struct SchedEscape {
    uint32_t reason;
    uint32_t tcb;
    uint32_t pc;
};
extern sigjmp_buf g_scheduler_jmpbuf;
extern SchedEscape g_sched_escape;
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
[[noreturn]] void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t note);
int psx_scheduler_can_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active();
int psx_hle_scheduler_enabled();
int psx_is_dispatchable(uint32_t pc);
void psx_dispatch(CPUState* cpu, uint32_t pc);
uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc);
// CRC-32 field of the active BIOS image descriptor (psx_bios_image.crc32).
uint32_t psx_bios_active_crc32();

// ---- behaviour of the stand-ins, for tests ----
namespace core_stub {

struct Gpu {
    std::vector<uint32_t> gp0;
    std::vector<uint32_t> gp1;
    std::vector<uint32_t> gp0_sources;
    uint32_t gpustat = 0x14802000u;
    uint64_t host_frames = 0;
    void (*vblank_callback)() = nullptr;  // the host frame, run inside the VBlank tick
};
Gpu& gpu();

// A scripted timed device: a query answer and a recorder of advances (cycle count seen, n).
// Its event falls at the absolute cycle event_at (none: all ones); when an advance reaches it the
// device fires (raising irq_line when set) and moves the event on by period (0: one-shot).
struct FakeDevice {
    uint64_t event_at = ~0ull;
    uint64_t period = 0;
    int irq_line = -1;
    uint32_t fires = 0;
    bool record = false;               // keep every advance below
    std::vector<uint32_t> advances;    // n of each advance
    std::vector<uint64_t> clock_seen;  // psx_cycle_count during each advance
    void (*on_advance)(uint32_t n) = nullptr;
};
FakeDevice& timers();
FakeDevice& sio();
FakeDevice& cdrom();
FakeDevice& dma();

struct Sio {
    uint32_t seq = 0;
    int card_protocol_active = 0;
};
Sio& sio_state();
// SPU control register as seen by the sample event.
void set_spu_ctrl(uint32_t value);

// The dispatch backend: psx_dispatch and psx_dispatch_call forward here.
void set_dispatch(void (*dispatch)(CPUState* cpu, uint32_t pc));
void set_dispatch_call(uint32_t (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t return_pc));

// Counts of the maintenance polls (save state, netplay snapshot, self-check, rewind, debug).
struct Polls {
    uint64_t savestate = 0, netplay_snap = 0, selfcheck = 0, rewind = 0, debug = 0;
};
Polls& polls();

// Every register call the null devices receive: "sio r 1f801040", "dma wm 1f801080 00000012 0000ffff".
std::vector<std::string>& io_calls();

// Event ring entries (kind, detail).
std::vector<std::pair<uint32_t, uint32_t>>& events();

void reset();

}  // namespace core_stub

// ---- restore hooks of the interpreter and idle skip ----
void dirty_ram_irq_ambient_resync_after_restore();
void psx_idle_skip_resync_after_restore(uint64_t cycle);
