// File readers are fuzzed through real files in a folder of the process's own, rewritten per input
// and removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A folder of this process's own under /tmp, created at first use and removed with its contents at exit.
inline const std::string& fuzz_temp_dir() {
    static const std::string dir = [] {
        char name[] = "/tmp/kestrivel-fuzz-dir-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        static std::string keep = name;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return std::string(name);
    }();
    return dir;
}

// Writes the input to `name` inside the process's folder (for readers that go by the file's extension).
inline std::string fuzz_input_file_named(const char* name, const uint8_t* data, size_t size) {
    const std::string path = fuzz_temp_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok ? path : std::string();
}

// Writes the input to this process's input file; its path, or "" when it cannot be written.
inline std::string fuzz_input_file(const uint8_t* data, size_t size) { return fuzz_input_file_named("input", data, size); }
