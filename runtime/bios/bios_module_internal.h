// Shared between the BIOS module's loader and its build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "psx/bios.h"

// Formats a note into the last message and prints it as "psx_bios_module: <note>".
void bios_module_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes the sentence into err (cut to err_size - 1, always terminated) and answers null.
const PsxBiosBackend* bios_module_fail(char* err, uint32_t err_size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// 1 when the path names an existing regular file.
bool bios_module_regular_file(const char* path);
// The known retail image with this CRC-32 and a size of 524,288 bytes, or null.
const PsxKnownBiosImage* bios_module_known_image(uint32_t crc, uint32_t size);

// The builder's output as it arrives, split into lines that are reported to the progress sink; a
// line that reaches 1,023 characters without a line break is reported as it stands and the rest
// starts the next one.
class BiosBuilderLines {
public:
    void feed(const char* data, size_t size);
    // Reports the line in progress (the output ended).
    void finish();

private:
    std::string line_;
};
