// Overlay capture files reach shardc from a running game: any bytes give no windows, or windows
// that lie in RAM in ascending order without overlap, with an executed flag per word and entries
// inside their window.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/shardc/capture_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<shardc::CaptureWindow> windows;
    std::string error;
    const bool ok = shardc::capture_parse(std::string_view(reinterpret_cast<const char*>(data), size), &windows, &error);
    if (!ok) {
        if (!windows.empty() || error.empty()) std::abort();
        return 0;
    }
    uint32_t previous_end = 0;
    for (const shardc::CaptureWindow& w : windows) {
        if ((w.base & 0xFF800003u) != 0x80000000u || w.bytes.empty() || w.bytes.size() % 4) std::abort();
        if (w.executed.size() != w.bytes.size() / 4 || w.base < previous_end) std::abort();
        if ((w.base & 0x7FFFFFu) + w.bytes.size() > 0x800000u) std::abort();
        previous_end = w.end();
        for (uint32_t s : w.seeds)
            if (!w.contains(s) || (s & 3)) std::abort();
        for (uint32_t s : w.foreign_seeds)
            if ((s & 0xE0000000u) != 0 && (s & 0xE0000000u) != 0xA0000000u) std::abort();
    }
    return 0;
}
