// The one bring-up of the emulated console, used by the session, psx-boot and the in-process
// guest runner: the devices in the session's order, with the core's device table filled first.
#pragma once

#include "psx/memcard.h"
#include "psx/memory.h"

struct PsxMachineConfig {
    const char* bios_path = "/dev/zero";  // the ROM image memory_init loads
    int renderer_backend = 0;             // 0 software, 1 OpenGL, 2 Vulkan
    const char* disc_path = nullptr;      // null: the drive stays empty
    // Runs right after the GPU comes up, before the other devices: the session settles its video
    // settings there, on a GPU that already has its defaults.
    void (*after_gpu_init)() = nullptr;
};

// Fills the core's device table with the real devices.
void psx_machine_connect_devices();

// Links the reference GPU runtime to the clock, scheduler, DMA and input-route observer; and starts
// it when PSX_GPU_DMA_MODEL selects it (which needs the NTSC raster selector, else a fatal stop).
void psx_machine_connect_reference_runtime();
void psx_machine_start_reference_runtime();

// Connects the devices, then memory (with the instruction cache), renderer backend, GPU, DMA, MDEC,
// root counters, interrupts, SIO, the reference GPU runtime, SPU and CD-ROM, in that order.
void psx_machine_bring_up(const PsxMachineConfig& config);

// The last step of the bring-up: the memory cards (missing card files are created, so a caller
// that may still refuse the start does this once it cannot any more).
void psx_machine_insert_cards(const char* dir, const MemcardSlotConfig cards[2]);
