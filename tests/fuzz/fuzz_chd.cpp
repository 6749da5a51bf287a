// CHD images are outside input: header, hunk map, metadata and codec blocks of any shape must fail cleanly.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "psx/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrivel_fuzz_chd_" + std::to_string(getpid()) + ".chd";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    uint8_t raw[2352];
    const uint32_t n = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < n && lba < 64; ++lba) (void)reader.ReadRawSector(lba, raw);
    (void)reader.ReadSector(16, raw);
    return 0;
}
