// Texture packet memory from the mod GPU-DMA arena, and the texture banks' session resets, which
// wait while the bank resolver or a function replacement runs.
#include "mods/runtime/texture_bank_sessions.h"

#include "mods/function_hooks.h"
#include "mods/runtime/hook_tables.h"
#include "mods/texture_banks.h"
#include "mods/texture_packets.h"
#include "psx/mod_arenas.h"

extern "C" uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
    if (psx_mod_host_output_scope() || mod_texture_packet_block_count() >= 16 || length < 40) return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
    if (address) mod_texture_packet_add_block(address & 0x1FFFFFFFu, length);
    return address;
}

int mod_texture_banks_begin_session(int clear) {
    if (!clear) return 1;
    if (mod_texture_banks_resolving() || psx_mod_function_replacement_depth() != 0) return 0;
    mod_texture_banks_clear();
    return 1;
}

int mod_texture_banks_reset_session() { return mod_texture_banks_begin_session(1); }
