// The BIOS profile reader over arbitrary file contents: it may refuse, never crash.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/bios_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_bios_profile-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        static std::string keep = name;
        std::atexit([] { unlink(keep.c_str()); });
        return std::string(name);
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        KestrivelV4::load_bios_config(path);
    } catch (const std::exception&) {
    }
    return 0;
}
