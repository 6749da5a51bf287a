// File readers are fuzzed through a real file: one temporary per process, rewritten per input
// and removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Writes the input to this process's temporary file; its path, or "" when it cannot be written.
inline std::string fuzz_input_file(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/kestrivel-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        static std::string keep = name;
        std::atexit([] { unlink(keep.c_str()); });
        return std::string(name);
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok ? path : std::string();
}
