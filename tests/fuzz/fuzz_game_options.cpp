// The game_options.toml reader over arbitrary file contents: it may refuse, never crash.
#include <exception>
#include <string>

#include "config/game_options.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file(data, size);
    if (path.empty()) return 0;
    try {
        KestrivelV4::load_game_options(path);
    } catch (const std::exception&) {
    }
    return 0;
}
