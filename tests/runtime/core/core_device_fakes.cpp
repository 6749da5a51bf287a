// Scripted devices other than the root counters (see core_fakes.h), for the core and timing tests
// that run the bus without the real devices.
#include <cstdint>

#include "psx/interrupts.h"
#include "tests/runtime/core/core_fakes.h"

using core_stub::advance_of;
using core_stub::note_io;
using core_stub::query_of;

// ---- GPU: records GP0/GP1, fixed GPUSTAT, VBlank tick re-raises line 0 and runs the host frame ----
uint32_t gpu_read_gpuread() {
    note_io("gpuread", 0x1F801810);
    return 0;
}
uint32_t gpu_read_gpustat() { return core_stub::gpu().gpustat; }
void gpu_set_gp0_source(uint32_t addr) { core_stub::gpu().gp0_sources.push_back(addr); }
void gpu_write_gp0(uint32_t word) { core_stub::gpu().gp0.push_back(word); }
void gpu_write_gp1(uint32_t word) { core_stub::gpu().gp1.push_back(word); }
uint32_t gpu_queue_cycles_to_event() { return 0xFFFFFFFFu; }
void gpu_vblank_tick() {
    psx_irq_raise(0, 0);
    core_stub::gpu().host_frames++;
    if (core_stub::gpu().vblank_callback) core_stub::gpu().vblank_callback();
}
void gpu_vblank_flush_present() {}
void gpu_vblank_clear_deferred_present() {}

// ---- CD-ROM: null device ----
uint32_t cdrom_read(uint32_t a) {
    note_io("cdrom r", a);
    return 0;
}
void cdrom_write(uint32_t a, uint32_t v) { note_io("cdrom w", a, 1, v); }
uint32_t cdrom_cycles_to_irq(uint32_t) { return query_of(core_stub::cdrom()); }
void cdrom_advance(uint32_t n) { advance_of(core_stub::cdrom(), n); }

// ---- SIO, MDEC, SPU: null devices ----
// SIO and SPU registers read as their address's low half, so a word load shows which halves it took.
uint32_t sio_read(uint32_t a) {
    note_io("sio r", a);
    return a & 0xFFFFu;
}
void sio_write(uint32_t a, uint32_t v) { note_io("sio w", a, 1, v); }
void sio_tick(uint32_t) { note_io("sio tick", 0); }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return query_of(core_stub::sio()); }
void sio_advance(uint32_t n) { advance_of(core_stub::sio(), n); }
uint32_t sio_get_seq() { return core_stub::sio_state().seq; }
int sio_card_protocol_active() { return core_stub::sio_state().card_protocol_active; }
uint32_t mdec_read(uint32_t a) {
    note_io("mdec r", a);
    return 0;
}
void mdec_write(uint32_t a, uint32_t v) { note_io("mdec w", a, 1, v); }
uint16_t spu_read(uint32_t a) {
    note_io("spu r", a);
    return static_cast<uint16_t>(a);
}
void spu_write(uint32_t a, uint16_t v) { note_io("spu w", a, 1, v); }
uint16_t spu_ctrl_read() { return static_cast<uint16_t>(core_stub::spu_ctrl()); }

// ---- DMA: null device with a scriptable event ----
int32_t g_dma_exec_depth = 0;
uint32_t dma_read(uint32_t a) {
    note_io("dma r", a);
    return 0;
}
void dma_write(uint32_t a, uint32_t v) { note_io("dma w", a, 1, v); }
void dma_write_masked(uint32_t a, uint32_t v, uint32_t m) { note_io("dma wm", a, 2, v, m); }
uint32_t dma_cycles_to_internal_event() { return query_of(core_stub::dma()); }
void dma_advance(uint32_t n) { advance_of(core_stub::dma(), n); }
uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cdrom_transfer_active() { return 0; }

// ---- DMA as the CPU side sees it: no wait, no interrupt ----
uint32_t dma_cpu_read_penalty() { return 0; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
