// What the root counters and the DMA controller need from neighbours whose declarations are not
// in runtime/include/psx yet. Names and signatures are the neighbours' own; the weak definitions
// in dma_needs.cpp step aside when the owner lands.
#pragma once

#include "psx/gpu_widescreen.h"

#include "codegen/overlay_capture.h"

#include <cstdint>

#include "psx/source_gpu_runtime.h"

#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/spu.h"
#include "psx/video_timing.h"

// Memory bus diagnostics.

// I_STAT for diagnostics records; the interrupt controller owns the register.

// Debug server and diagnostics.

// Render passes, lockstep, reference GPU runtime, reference DMA models.
extern uint32_t g_psx_render_pass_active;
uint32_t dsm_flags();

// GPU timeline (frame timing).
void gpu_timeline_note(int kind, int a, int b);

// Widescreen.

// Native code pipeline.

// Mod runtime and mod arenas.
int psx_mod_host_output_scope();
