// The bus's side of render passes: guest stores made while a pass runs, the mod arenas' page
// journal that undoes arena stores, and the device writes the pass dropped.
#pragma once

#include <cstdint>

// Dropped device writes by class (spu, cd, timer, dma, gpu, other), since the last session reset.
extern uint64_t g_render_pass_dropped_writes[6];
// Arena pages journaled since the last session reset.
extern uint64_t g_render_pass_mod_pages;

// A guest store during a render pass; 0 when an arena store could not be journaled and was dropped.
int render_pass_store(uint32_t addr, uint32_t value, uint32_t width);
// The I/O store of that width, as the bus makes it; the pass's register-write function.
void render_pass_mmio_write(uint32_t phys, uint32_t value, uint32_t width);
// Journals the not yet journaled pages of [offset, offset + length) of an arena (page base 0 for
// the mod arena, 256 for the GPU-DMA arena); 0 when the journal cannot grow.
int rp_mod_journal(uint8_t* base, uint32_t page_base, uint32_t offset, uint32_t length);
// Undoes every journaled arena page and empties the journal.
void render_pass_mod_arenas_rollback();
// FNV-1a over the used bytes of both arenas.
uint64_t render_pass_mod_arenas_hash();
void render_pass_dropped_writes_reset();
