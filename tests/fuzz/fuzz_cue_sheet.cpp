// Cue sheets come from players' folders: any bytes must parse without harm.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "psx/cue_sheet.h"
#include "psx/disc_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrivel_fuzz_cue_" + std::to_string(getpid()) + ".cue";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const KestrivelV4::CueSheet sheet = KestrivelV4::parse_cue_sheet(path);
    (void)sheet.usable();
    (void)sheet.has_non_binary_file();
    (void)sheet.data_file_index();
    (void)KestrivelV4::resolve_disc_path(path);
    return 0;
}
