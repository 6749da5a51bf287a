// The reference GPU runtime's links to the clock, the scheduler, DMA and the input-route observer,
// and its start when the reference GPU DMA model asks for it.
#include <cstdio>
#include <cstring>

#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/exceptions.h"
#include "psx/icache.h"
#include "psx/input_route_observer.h"
#include "psx/interrupts.h"
#include "psx/machine.h"
#include "psx/memory.h"
#include "psx/precise_slicing.h"
#include "psx/reference_probes.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"
#include "psx/tas_stateio.h"

namespace {
// Gives the reference GPU runtime its way into the rest of the machine, and starts it when the
// switches select it. Connecting fills g_source_gpu_links with functions and addresses; starting
// is a separate, later step, so the links are set before source_gpu_runtime_init runs. The refresh
// function here is one of those links: it zeroes the next service cycle and the fast limit,
// dropping whatever deadlines were held there.
void scheduler_refresh() {
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
}
}  // namespace

void psx_machine_connect_reference_runtime() {
    SourceGpuRuntimeLinks& l = g_source_gpu_links;
    l.cycle = psx_get_cycle_count;
    l.scheduler_refresh = scheduler_refresh;
    l.interrupt_mask = interrupts_get_i_mask;
    l.devices_service_to_now = psx_devices_service_to_now;
    l.dma_source_gpu_service_at = dma_source_gpu_service_at;
    l.dma_source_transfer_active = dma_source_transfer_active;
    l.dma_channels_busy_mask = dma_channels_busy_mask;
    l.dma_cpu_source_halted = dma_cpu_source_halted;
    l.dma_cpu_read_wait_boundary = dma_cpu_read_wait_boundary;
    l.dma_cpu_read_wait_settled = dma_cpu_read_wait_settled;
    l.terminal_frame = input_route_observer_terminal_frame;
    l.step_boundary = &g_psx_cpu_step_boundary_callback;
    // The address is linked, not the present value, so the runtime sees later changes. The same
    // goes for the other pointer links, such as device_gen and irq_deliver_count.
    l.guest_time_frozen = g_psx_guest_time_frozen.address();
    l.render_pass_active = g_psx_render_pass_active.address();
    l.device_gen = &g_psx_device_gen;
    l.check_interrupts = psx_check_interrupts;
    l.check_interrupts_delay_slot = psx_check_interrupts_delay_slot;
    l.peek_instruction = memory_peek_instruction_word;
    l.icache_fetch = psx_icache_fetch_after_boundary;
    l.icache_fetch_miss = psx_icache_fetch_miss;
    l.advance_cycles = psx_advance_cycles;
    l.fold_pending_cycles = psx_cycles_fold_pending;
    l.dirty_safe_resume_pc = &g_dirty_safe_resume_pc;
    l.irq_deliver_count = &g_irq_deliver_count;
    l.frame_return_save = tas_stateio_save;
    l.return_probe = source_cpu_return_probe;
    l.ram_page_probe = source_ram_page_probe;
    l.boundary_probe = source_cpu_boundary_probe;
    l.survey = e_survey_count;
    // The lambda looks the hook up in g_debug_hooks at each call, so a hook installed after this
    // point is still the one used.
    l.set_exit_origin = [](const char* origin) { g_debug_hooks.set_exit_origin(origin); };
    psx_precise_slice_connect_reference_runtime();
}

void psx_machine_start_reference_runtime() {
    const PsxSwitches& sw = psx_switches();
    // Printed before the checks below, so the models in force are already on stderr if the fatal
    // call is reached.
    if (sw.reference_profile) {
        // The models in force, each as its own variable would name it (one may have replaced its default).
        std::fprintf(stderr,
                     "kestrivel: reference profile %s: VBlank %s, GPUSTAT %s, GPU DMA %s (the reference GPU runtime), "
                     "CD-ROM DMA %s, OTC DMA %s, MDEC input %s\n",
                     kReferenceProfileName, sw.timers.route_field_model.c_str(), sw.gpu.status_model.c_str(),
                     sw.gpu.dma_model.c_str(), sw.cdrom.dma_model.c_str(), sw.input_route.dma_model.c_str(),
                     sw.mdec.source_model.c_str());
        std::fflush(stderr);
    }
    // With any other GPU DMA model the runtime is left unstarted, although its links have been
    // filled.
    if (sw.gpu.dma_model != "octoshock-2.2.2-bounded-quad") return;
    // The two selectors go together: this GPU DMA model is accepted only with the NTSC raster
    // field model.
    if (sw.timers.route_field_model != "octoshock-2.2.2-ntsc-raster")
        psx_debug_fatal("source GPU model requires the source NTSC raster selector");
    source_gpu_runtime_init();
}
