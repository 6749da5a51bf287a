// Dynamic libraries (native shards, BIOS modules) and the system libraries a feature opens when it
// is first used.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Loads with every symbol bound now and kept local. On failure returns false and
    // leaves the loader's message in error.
    bool open(const std::string& path, std::string& error);
    // The address of an exported symbol, or null (with the loader's message in error).
    void* symbol(const char* name, std::string& error) const;
    void close();
    bool is_open() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

// One entry point of a system library: its name and where its address goes.
struct LibraryEntry {
    const char* name;
    void** address;
};

// Opens a system library by its file name ("libnice.so.10") for the life of the process and fills
// every entry. A feature calls it once, on first use, so that a start that never uses the feature
// does not load the library and what it depends on. On failure it says on stderr which library or
// entry point is missing and what for ("kestrivel: <feature> is unavailable: cannot load <file>
// (<loader's message>)") and returns false; the entries are then left null.
bool open_system_library(const char* file, const char* feature, const LibraryEntry* entries, size_t count);

// Under AddressSanitizer: keeps the system GL drivers loaded now (those under a "/dri/" folder) for
// the life of the process. Closing the window unloads them with the display, and LeakSanitizer
// cannot name a library that is gone: what a driver keeps for the life of the process would be
// reported against an unknown module. Does nothing in other builds.
void keep_gl_drivers_loaded();

}  // namespace platform
