// CHD images are outside input: header, hunk map, metadata and codec blocks of any shape must fail cleanly.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_file.h"

#include "psx/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file_named("in.chd", data, size);
    if (path.empty()) return 0;
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    uint8_t raw[2352];
    const uint32_t n = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < n && lba < 64; ++lba) (void)reader.ReadRawSector(lba, raw);
    (void)reader.ReadSector(16, raw);
    return 0;
}
