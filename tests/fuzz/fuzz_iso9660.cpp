// A disc image's file system is outside input: directory records of any shape must be read safely.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psx/disc_boot_image.h"
#include "psx/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrivel_fuzz_iso_" + std::to_string(getpid()) + ".iso";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    for (const PS1::ISOFileEntry& e : reader.ListFiles("")) {
        if (e.is_dir) (void)reader.ListFiles(e.name);
    }
    PS1::ISOFileEntry entry;
    (void)reader.FindFile("DIR/FILE.TXT", entry);
    uint8_t buf[4096];
    (void)reader.ReadFile("SYSTEM.CNF", buf, sizeof buf);
    uint32_t exe_size = 0;
    std::string name;
    std::free(psx_read_disc_boot_image("", path, &exe_size, &name));
    return 0;
}
