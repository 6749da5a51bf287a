/*
 * Loads shared libraries at run time and looks up their symbols. DynamicLibrary owns one dlopen
 * handle, closed on destruction, on reopening and when another object is assigned to it.
 * open_system_library instead keeps its library loaded and hands out addresses through the
 * caller's table. Both clear dlerror first, so that a message read later belongs to their own
 * call.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() { close(); }

// The source is left null, so that one handle is not closed twice.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool DynamicLibrary::open(const std::string& path, std::string& error) {
    // The old library goes first: a failed open leaves the object closed, and addresses taken from
    // the old one must no longer be used.
    close();
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* msg = dlerror();
        error = msg ? msg : ("cannot load " + path);
        return false;
    }
    return true;
}

void* DynamicLibrary::symbol(const char* name, std::string& error) const {
    if (!handle_) {
        error = "library not loaded";
        return nullptr;
    }
    dlerror();
    void* p = dlsym(handle_, name);
    if (!p) {
        const char* msg = dlerror();
        error = msg ? msg : (std::string("symbol not found: ") + name);
    }
    return p;
}

void DynamicLibrary::close() {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

bool open_system_library(const char* file, const char* feature, const LibraryEntry* entries, size_t count) {
    dlerror();
    // Never closed: such libraries start threads and register types that must outlive every use.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    const char* missing = nullptr;
    for (size_t i = 0; handle && i < count && !missing; ++i) {
        *entries[i].address = dlsym(handle, entries[i].name);
        if (!*entries[i].address) missing = entries[i].name;
    }
    if (handle && !missing) return true;
    // Read once into why, since reading dlerror also clears it.
    const char* why = dlerror();
    if (missing)
        log_error("%s is unavailable: %s has no %s (%s)", feature, file, missing, why ? why : "symbol not found");
    else
        log_error("%s is unavailable: cannot load %s (%s)", feature, file, why ? why : "not found");
    // Entries ahead of the missing one were already filled; clearing the whole table leaves no
    // half-usable set.
    for (size_t i = 0; i < count; ++i) *entries[i].address = nullptr;
    return false;
}

void keep_gl_drivers_loaded() {
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/"))
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &drivers);
    // RTLD_NOLOAD loads nothing new; on a driver already present, RTLD_NODELETE pins it.
    for (const std::string& path : drivers) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace platform
