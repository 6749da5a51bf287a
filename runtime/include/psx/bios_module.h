// The recompiled BIOS module of a retail BIOS image: a shared object that an external builder makes
// once from the player's image and that registers a BIOS backend when loaded. Modules are kept in a
// cache folder keyed by image, module ABI and code-generation hash.
#pragma once

#include <cstdint>

#include "psx/bios.h"

// The module ABI this runtime loads.
constexpr uint32_t kPsxBiosModuleAbi = 3;
constexpr uint32_t kPsxBiosModuleCodegenHash = 0x68AD6057u;
constexpr int kPsxBiosModuleFlavor = 0;

// What the runtime hands a module's init besides the shard service table: the size word (200),
// then 24 pointer slots in a fixed order. A slot whose service this build lacks is null.
struct PsxBiosModuleHostTable {
    uint32_t size;
    uint32_t reserved;
    void* slots[24];
};
static_assert(sizeof(PsxBiosModuleHostTable) == 200, "the module ABI fixes the host table at 200 bytes");

// Called on the acquiring thread with a fraction (negative: no fraction) and a short text.
using PsxBiosModuleProgress = void (*)(void* context, float fraction, const char* text);

// 1 when BIOS modules can be built and loaded by the program in exe_dir: a built-in backend of
// this build is registered and the overlay toolchain beside the program passes its probe.
int psx_bios_module_supported(const char* exe_dir);
// Display name of a known retail image with this CRC-32 and size, or null.
const char* psx_bios_module_known_id(uint32_t crc, uint32_t size);
// root/cache/bios/<arch>/bm<abi>_<hash>_f<flavor>/<stem>_<CRC>.so into out; 1 when it fits.
int psx_bios_module_cache_path(const char* root, const char* stem, uint32_t crc, char* out, uint32_t out_size);
// 1 when the image is a known one and its module lies in the cache below root.
int psx_bios_module_is_cached(const char* image_path, const char* root);
// Loads and registers the module; its backend, or null with a sentence in err.
const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* err, uint32_t err_size);
// The module's backend for the image, from the registry, the cache or (build_allowed) a fresh
// build; null with a sentence in err.
const PsxBiosBackend* psx_bios_module_acquire(const char* image_path, const char* root, int build_allowed, char* err,
                                              uint32_t err_size);
void psx_bios_module_fill_callbacks(PsxBiosModuleHostTable* table);
void psx_bios_module_set_progress(PsxBiosModuleProgress fn, void* context);
// The last note ("psx_bios_module: ..." lines), at most 511 characters.
const char* psx_bios_module_last_message();
