// fov_scale reader over arbitrary game.toml contents: it may refuse with its message, never crash.
#include <cstdint>
#include <string>

#include "config/projection_scale_config.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file(data, size);
    if (path.empty()) return 0;
    const double scale = psx_projection_scale_load_config(path.c_str());
    if (!(scale > 0.0 && scale <= 8.0)) __builtin_trap();
    return 0;
}
