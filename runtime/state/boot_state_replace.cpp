// Moving a finished container (or slot file) over its target so that a crash leaves either the old
// file or the new one: the new file is synced, renamed over the target, and the folder synced.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "psx/boot_state.h"

namespace {
bool sync_path(const char* path, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

int boot_state_replace_file(const char* from_path, const char* to_path) {
    if (!from_path || !to_path) return 0;
    if (std::strlen(from_path) > 1024 || std::strlen(to_path) > 1024) return 0;
    if (!sync_path(from_path, O_RDONLY)) return 0;
    if (std::rename(from_path, to_path) != 0) return 0;
    sync_path(folder_of(to_path).c_str(), O_RDONLY | O_DIRECTORY);
    return 1;
}
