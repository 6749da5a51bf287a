// Cue sheets come from players' folders: any bytes must parse without harm.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_file.h"

#include "psx/cue_sheet.h"
#include "psx/disc_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file_named("in.cue", data, size);
    if (path.empty()) return 0;
    const KestrivelV4::CueSheet sheet = KestrivelV4::parse_cue_sheet(path);
    (void)sheet.usable();
    (void)sheet.has_non_binary_file();
    (void)sheet.data_file_index();
    (void)KestrivelV4::resolve_disc_path(path);
    return 0;
}
