// HD movie indexes come from packs players download: any bytes must parse without harm, with and
// without the legacy version.
#include <cstdint>
#include <string>

#include "render/fmv_hd_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool legacy : {false, true}) {
        FmvHdIndex idx;
        std::string error;
        if (fmv_hd_parse_index(data, size, legacy, 1ull << 26, &idx, &error) && idx.version == 3 &&
            idx.sectors.size() != idx.header.frame_count)
            __builtin_trap();
    }
    return 0;
}
