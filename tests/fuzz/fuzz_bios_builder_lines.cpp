// The BIOS module builder's output is outside input: any bytes, in any chunks, give progress texts
// of at most 199 characters and known fractions.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "psx/bios_module.h"
#include "runtime/bios/bios_module_internal.h"

namespace {

void check_report(void*, float fraction, const char* text) {
    if (!text || std::strlen(text) > 199 || !*text) std::abort();
    if (fraction != -1.0f && fraction != 0.05f && fraction != 0.15f && fraction != 0.30f && fraction != 0.90f &&
        fraction != 1.0f)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psx_bios_module_set_progress(check_report, nullptr);
    BiosBuilderLines lines;
    const size_t half = size / 2;
    lines.feed(reinterpret_cast<const char*>(data), half);
    lines.feed(reinterpret_cast<const char*>(data) + half, size - half);
    lines.finish();
    return 0;
}
