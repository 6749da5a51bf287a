/*
 * Keeps a copy of a path in a static buffer until it is asked for; an empty buffer means that none
 * is kept.
 */
#include <cstring>

#include "launcher/launcher_game_info.h"

namespace {
char s_relaunch_exe[512];
}  // namespace

void dravik_launcher_keep_relaunch_exe(const char* path) {
    // Cleared first, so a null or overlong path also drops the one kept before.
    s_relaunch_exe[0] = 0;
    if (!path) return;
    const size_t n = std::strlen(path);
    if (n >= sizeof s_relaunch_exe) return;  // a cut path would start another program
    std::memcpy(s_relaunch_exe, path, n + 1);
}

int dravik_launcher_relaunch_exe(char* buffer, size_t size) {
    if (!buffer || size == 0 || !s_relaunch_exe[0]) return 0;
    const size_t n = std::strlen(s_relaunch_exe);
    const size_t keep = n < size ? n : size - 1;
    std::memcpy(buffer, s_relaunch_exe, keep);
    buffer[keep] = 0;
    return 1;
}
