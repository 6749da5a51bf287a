// The machine bring-up (see psx/machine.h).
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/machine.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/savestate.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"
#include "psx/widescreen.h"

// Brings the machine up in a fixed order: connections and hooks first, then memory, instruction
// cache and GPU, then the other devices, with the CD-ROM last. The reference runtime is connected
// early but started only after SIO.
void psx_machine_bring_up(const PsxMachineConfig& config) {
    psx_machine_connect_devices();
    psx_machine_connect_reference_runtime();
    savestate_hooks_install();
    psx_widescreen_install();
    memory_init(config.bios_path);
    psx_icache_reset();
    gr_set_backend(config.renderer_backend);
    gpu_init();
    // Optional hook for work that needs the GPU initialised but must come before DMA and the later
    // devices.
    if (config.after_gpu_init) config.after_gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_machine_start_reference_runtime();
    psx_event_step_conservative_env_init();
    spu_init();
    cdrom_init(config.disc_path);
    cdrom_set_exception_probe(psx_get_in_exception);
}

void psx_machine_insert_cards(const char* dir, const MemcardSlotConfig cards[2]) { memcard_init_slots(dir, cards); }
