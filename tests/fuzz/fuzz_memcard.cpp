// Memory-card files from untrusted bytes: loading with extension data, sector access, flushing
// back and the launcher's summary. The input describes the file compactly so that seeds stay small:
// bytes 0-1 extension length / 3, byte 2 bit 0 cut the image to bytes 3-4 bytes, then 3-byte
// patches (offset / 2 as u16, value) over a formatted card.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "psx/memcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz_temp_dir() + "/card1.mcd";
    if (size < 5) return 0;
    std::vector<uint8_t> file(kMemcardSize);
    memcard_format(file.data());
    for (size_t i = 5; i + 3 <= size; i += 3) {
        const uint32_t offset = (static_cast<uint32_t>(data[i]) | data[i + 1] << 8) * 2u;
        file[offset % kMemcardSize] = data[i + 2];
    }
    if (data[2] & 1) file.resize(static_cast<uint32_t>(data[3]) | data[4] << 8);
    file.resize(file.size() + (static_cast<uint32_t>(data[0]) | data[1] << 8) * 3u, 0xA5);

    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);

    const MemcardSlotConfig cfg[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, cfg);
    uint8_t sector[128];
    if (memcard_read_sector(0, size % 1024, sector) == 0) {
        sector[0] ^= 0xFF;
        memcard_write_sector(0, size % 1024, sector);
        memcard_flush(0);
    }
    MemcardSummary summary;
    memcard_summary_path(path.c_str(), &summary);
    return 0;
}
