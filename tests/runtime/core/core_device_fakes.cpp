// Scripted devices other than the root counters (see core_fakes.h), for the core and timing tests
// that run the bus without the real devices.
#include <cstdint>

#include "psx/device_table.h"
#include "psx/interrupts.h"
#include "tests/runtime/core/core_fakes.h"

using core_stub::advance_of;
using core_stub::note_io;
using core_stub::query_of;

namespace {
constexpr uint32_t kNever = 0xFFFFFFFFu;
}  // namespace

void core_stub::install_device_fakes() {
    PsxDevices& d = g_psx_devices;
    d = psx_null_devices();

    // GPU: records GP0/GP1, fixed GPUSTAT, the VBlank tick re-raises line 0 and runs the host frame.
    d.gpu_read_gpuread = [] {
        note_io("gpuread", 0x1F801810);
        return 0u;
    };
    d.gpu_read_gpustat = [] { return core_stub::gpu().gpustat; };
    d.gpu_set_gp0_source = [](uint32_t addr) { core_stub::gpu().gp0_sources.push_back(addr); };
    d.gpu_write_gp0 = [](uint32_t word) { core_stub::gpu().gp0.push_back(word); };
    d.gpu_write_gp1 = [](uint32_t word) { core_stub::gpu().gp1.push_back(word); };
    d.gpu_queue_cycles_to_event = [] { return kNever; };
    d.gpu_vblank_tick = [] {
        psx_irq_raise(0, 0);
        core_stub::gpu().host_frames++;
        if (core_stub::gpu().vblank_callback) core_stub::gpu().vblank_callback();
    };
    d.gpu_vblank_flush_present = [] {
        if (core_stub::gpu().present_pending) core_stub::gpu().present_flushes++;
        core_stub::gpu().present_pending = 0;
    };
    d.gpu_vblank_present_pending = [] { return core_stub::gpu().present_pending; };
    d.gpu_vblank_clear_deferred_present = [] {};

    // CD-ROM: a null device with a scriptable event.
    d.cdrom_read = [](uint32_t a) {
        note_io("cdrom r", a);
        return 0u;
    };
    d.cdrom_write = [](uint32_t a, uint32_t v) { note_io("cdrom w", a, 1, v); };
    d.cdrom_cycles_to_irq = [](uint32_t) { return query_of(core_stub::cdrom()); };
    d.cdrom_advance = [](uint32_t n) { advance_of(core_stub::cdrom(), n); };

    // SIO: a null device with a scriptable event and card state; MDEC and SPU: null devices. SIO
    // and SPU registers read as their address's low half, so a word load shows which halves it took.
    d.sio_read = [](uint32_t a) {
        note_io("sio r", a);
        return a & 0xFFFFu;
    };
    d.sio_write = [](uint32_t a, uint32_t v) { note_io("sio w", a, 1, v); };
    d.sio_tick = [](uint32_t) { note_io("sio tick", 0); };
    d.sio_card_handoff_on_imask = [](uint32_t, uint32_t) {};
    d.sio_cycles_to_irq = [](uint32_t) { return query_of(core_stub::sio()); };
    d.sio_advance = [](uint32_t n) { advance_of(core_stub::sio(), n); };
    d.sio_get_seq = [] { return core_stub::sio_state().seq; };
    d.sio_card_protocol_active = [] { return core_stub::sio_state().card_protocol_active; };
    d.mdec_read = [](uint32_t a) {
        note_io("mdec r", a);
        return 0u;
    };
    d.mdec_write = [](uint32_t a, uint32_t v) { note_io("mdec w", a, 1, v); };
    d.spu_read = [](uint32_t a) {
        note_io("spu r", a);
        return static_cast<uint16_t>(a);
    };
    d.spu_write = [](uint32_t a, uint16_t v) { note_io("spu w", a, 1, v); };
    d.spu_ctrl_read = [] { return static_cast<uint16_t>(core_stub::spu_ctrl()); };

    // DMA: a null device with a scriptable event and no interrupt, as the CPU side sees it too.
    d.dma_read = [](uint32_t a) {
        note_io("dma r", a);
        return 0u;
    };
    d.dma_write = [](uint32_t a, uint32_t v) { note_io("dma w", a, 1, v); };
    d.dma_write_masked = [](uint32_t a, uint32_t v, uint32_t m) { note_io("dma wm", a, 2, v, m); };
    d.dma_cycles_to_internal_event = [] { return query_of(core_stub::dma()); };
    d.dma_advance = [](uint32_t n) { advance_of(core_stub::dma(), n); };
    d.dma_cycles_to_irq = [](uint32_t) { return kNever; };
    d.dma_cycles_to_deliverable_irq = [](uint32_t) { return kNever; };
    d.dma_cdrom_transfer_active = [] { return 0u; };

    core_stub::install_timer_fakes();
}
