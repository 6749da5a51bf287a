// fov_scale reader over arbitrary game.toml contents: it may refuse with its message, never crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "psx/gte.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] { return std::freopen("/dev/null", "w", stderr) != nullptr; }();
    (void)quiet;
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_fov_scale-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const double scale = psx_projection_scale_load_config(path.c_str());
    if (!(scale > 0.0 && scale <= 8.0)) __builtin_trap();
    return 0;
}
