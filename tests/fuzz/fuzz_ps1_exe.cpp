/*
 * Parses arbitrary bytes as a PS1 executable, then applies an analysis bound taken from the last
 * two bytes when at least 2052 were given.
 */
#include <string>
#include <vector>

#include "psx/ps1_exe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    auto exe = Kestrivel::PS1ExeParser::parse_buffer(bytes, error);
    if (exe && size >= 2052) {
        const uint32_t bound = uint32_t(data[size - 1]) << 12 | uint32_t(data[size - 2]) << 2;
        Kestrivel::apply_static_analysis_bound(*exe, bound, error);
    }
    return 0;
}
