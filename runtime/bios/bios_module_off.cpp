// No BIOS module can be built or loaded on this platform: no image is known to it and every
// acquisition is refused with a sentence.
#include <cstdio>

#include "psx/bios_module.h"

int psx_bios_module_supported(const char*) { return 0; }
const char* psx_bios_module_known_id(uint32_t, uint32_t) { return nullptr; }
int psx_bios_module_is_cached(const char*, const char*) { return 0; }
const PsxBiosBackend* psx_bios_module_acquire(const char*, const char*, int, char* err, uint32_t err_size) {
    if (err && err_size) std::snprintf(err, err_size, "BIOS modules cannot be built on this platform");
    return nullptr;
}
