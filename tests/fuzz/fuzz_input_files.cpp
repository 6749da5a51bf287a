// input.ini and keybinds.ini readers: the bytes become both files, then both are loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_file.h"
#include "host/input/input_config.h"

namespace {
// Both names resolve inside the process's own temporary folder, so each input overwrites the last
// one's files.
std::filesystem::path work_dir() {
    static const std::filesystem::path dir = [] {
        return std::filesystem::path(fuzz_temp_dir());
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto dir = work_dir();
    for (const char* name : {"input.ini", "keybinds.ini"}) {
        // The stream closes at the end of each pass, so both files are complete before the load
        // below.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Output printed while loading goes to /dev/null.
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    load_input_config_from(dir, dir / "keybinds.ini");
    return 0;
}
