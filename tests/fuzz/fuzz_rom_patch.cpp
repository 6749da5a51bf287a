// IPS, IPS32 and BPS patches on arbitrary bytes: the first byte splits the input into the source
// image and the patch. A refusal leaves the out values alone; an applied patch hands out a block
// of the size it reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t split = data[0] < size - 1 ? data[0] : size - 1;
    const uint8_t* source = data + 1;
    const uint8_t* patch = data + 1 + split;
    const size_t patch_size = size - 1 - split;
    uint8_t* out = nullptr;
    size_t length = 0;
    ips_detect_format(patch, patch_size);
    if (rom_patch_apply(source, split, patch, patch_size, &out, &length)) {
        if (!out || length > kRomPatchMaxOutput) std::abort();
        if (length) std::memset(out, 0, 1);  // the block is ours to write
        std::free(out);
    } else if (out || length) {
        std::abort();
    }
    return 0;
}
