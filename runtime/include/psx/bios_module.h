// The recompiled BIOS module of a retail BIOS image: build, cache and load.
#pragma once

#include <cstdint>

#include "psx/bios.h"

// 1 when BIOS modules can be built and loaded by the program in exe_dir.
int psx_bios_module_supported(const char* exe_dir);
// Display name of a known retail image with this CRC-32 and size, or null.
const char* psx_bios_module_known_id(uint32_t crc, uint32_t size);
int psx_bios_module_is_cached(const char* image_path, const char* exe_dir);
// The module's backend for the image, or null with a sentence in err.
const PsxBiosBackend* psx_bios_module_acquire(const char* image_path, const char* exe_dir, int build_allowed, char* err,
                                              uint32_t err_size);
