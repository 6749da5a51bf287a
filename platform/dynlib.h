// Dynamic libraries (native shards, BIOS modules).
#pragma once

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

// Under AddressSanitizer: keeps the system GL drivers loaded now (those under a "/dri/" folder) for
// the life of the process. Closing the window unloads them with the display, and LeakSanitizer
// cannot name a library that is gone: what a driver keeps for the life of the process would be
// reported against an unknown module. Does nothing in other builds.
void keep_gl_drivers_loaded();

}  // namespace platform
