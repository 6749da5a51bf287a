// SHA-256 of a whole file (disc images), through the kernel's hashing service when it is there.
#pragma once

#include <cstdint>
#include <string>

enum PsxFileHashResult : int {
    kPsxFileHashOk = 0,
    kPsxFileHashOpenFailed = 1,
    kPsxFileHashReadFailed = 2,
};

// The 32 digest bytes are written only on kPsxFileHashOk.
PsxFileHashResult psx_sha256_file(const std::string& path, uint8_t digest[32]);

// Test switch: true makes the kernel service unavailable, so the built-in SHA-256 is used.
void psx_sha256_file_force_builtin(bool force);
// Whether the last successful call was served by the kernel service.
bool psx_sha256_file_last_used_native();
