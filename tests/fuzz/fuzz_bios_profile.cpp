// The BIOS profile reader over arbitrary file contents: it may refuse, never crash.
#include <exception>
#include <string>

#include "config/bios_profile.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file(data, size);
    if (path.empty()) return 0;
    try {
        KestrivelV4::load_bios_config(path);
    } catch (const std::exception&) {
    }
    return 0;
}
