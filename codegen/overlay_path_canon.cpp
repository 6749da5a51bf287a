// Canonical paths of cache files: the kernel's own name for an open descriptor, so that links and
// ".." never let a file outside the cache pass for one inside it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_paths.h"

int overlay_path_canonicalize_handle(int fd, char* dst, size_t size) {
    if (fd < 0 || !dst || size < 2) return 0;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[1024];
    const ssize_t n = readlink(link, buf, sizeof buf);
    if (n <= 0 || n > 1023) return 0;
    if (size_t(n) + 1 > size) return 0;
    std::memcpy(dst, buf, size_t(n));
    dst[n] = '\0';
    return 1;
}

int overlay_path_canonicalize(const char* path, char* dst, size_t size) {
    if (!path || !*path) return 0;
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return 0;
    const int ok = overlay_path_canonicalize_handle(fd, dst, size);
    close(fd);
    return ok;
}

bool overlay_path_equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool overlay_path_has_component(const char* path, const char* name) {
    if (!path || !name || !*name) return false;
    const size_t n = std::strlen(name);
    const char* p = path;
    while (*p) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p && *p != '/') ++p;
        if (size_t(p - start) == n && std::memcmp(start, name, n) == 0) return true;
    }
    return false;
}

bool overlay_path_inside_root(const char* canonical_root, const char* canonical_path) {
    if (!canonical_root || !canonical_path) return false;
    size_t n = std::strlen(canonical_root);
    while (n > 0 && canonical_root[n - 1] == '/') --n;
    if (n == 0) return canonical_path[0] == '/';
    return std::strncmp(canonical_root, canonical_path, n) == 0 && canonical_path[n] == '/';
}

const char* overlay_path_file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
