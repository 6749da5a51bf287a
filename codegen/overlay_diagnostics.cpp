// What the shard loader reports without changing anything: its messages and counters.
#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"

const char* overlay_loader_last_msg() { return g_ovl.last_msg; }
const char* overlay_loader_stale_cache_msg() { return g_ovl.stale_msg; }
int overlay_loader_abi_rejected() { return g_ovl.abi_rejected; }

void overlay_loader_get_counters(int* dlls, uint64_t* invalidations, uint64_t* no_manifest, uint64_t* native,
                                 uint64_t* misses, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, int* dlls_again,
                                 uint64_t* revalidations) {
    uint64_t m = 0;
    for (int i = 0; i < kMissReasonCount; ++i) m += g_ovl.miss_outside[i] + g_ovl.miss_kernel[i];
    if (dlls) *dlls = g_ovl.ndlls;
    if (invalidations) *invalidations = g_ovl.invalidations;
    if (no_manifest) *no_manifest = g_ovl.no_manifest;
    if (native) *native = g_ovl.native_dispatches;
    if (misses) *misses = m;
    if (stale_blocked) *stale_blocked = g_ovl.stale_blocked;
    if (last_write_pc) *last_write_pc = g_ovl.last_write_pc;
    if (last_write_addr) *last_write_addr = g_ovl.last_write_addr;
    if (last_write_size) *last_write_size = g_ovl.last_write_size;
    if (dlls_again) *dlls_again = g_ovl.ndlls;
    if (revalidations) *revalidations = g_ovl.revalidations;
}

void overlay_loader_get_load_timing(uint64_t* total, uint64_t* max, uint64_t* last) {
    if (total) *total = g_ovl.load_us_total;
    if (max) *max = g_ovl.load_us_max;
    if (last) *last = g_ovl.load_us_last;
}

void overlay_loader_get_rehash_counts(uint64_t* rehashes, uint64_t* rehash_misses) {
    if (rehashes) *rehashes = g_ovl.rehashes;
    if (rehash_misses) *rehash_misses = g_ovl.rehash_misses;
}

uint64_t overlay_loader_gen_fastpath() { return g_ovl.gen_fastpath; }
uint64_t overlay_loader_pair_aliases() { return g_ovl.pair_aliases; }

uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* out) {
    if (out) *out = 0;
    return g_ovl.last_crc;
}
