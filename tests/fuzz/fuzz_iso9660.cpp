// A disc image's file system is outside input: directory records of any shape must be read safely.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_file.h"

#include "psx/disc_boot_image.h"
#include "psx/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file_named("in.iso", data, size);
    if (path.empty()) return 0;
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
