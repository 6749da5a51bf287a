// What the root counters and the DMA controller need from neighbours whose declarations are not
// in runtime/include/psx yet. Names and signatures are the neighbours' own; the weak definitions
// in dma_needs.cpp step aside when the owner lands.
#pragma once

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
uint32_t interrupts_get_i_stat();

// Debug server and diagnostics.

// Render passes, lockstep, reference GPU runtime, reference DMA models.
extern uint32_t g_psx_render_pass_active;
extern uint32_t g_ls_replay_active;
uint32_t dsm_flags();

// GPU timeline (frame timing).
void gpu_timeline_note(int kind, int a, int b);

// Widescreen.
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words);

// Native code pipeline.

// Mod runtime and mod arenas.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length);
int psx_mod_host_output_scope();
