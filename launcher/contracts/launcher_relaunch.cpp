#include "launcher/contracts/launcher_relaunch.h"

#include <cstdio>
#include <cstring>

namespace {

// Emptied by every run; a run leaves it filled only when it ends in a relaunch.
char g_last_relaunch_exe[512];

}  // namespace

void dravik_launcher_keep_relaunch_exe(const char* path) {
    g_last_relaunch_exe[0] = 0;
    if (!path) return;
    const size_t n = std::strlen(path);
    if (n >= sizeof g_last_relaunch_exe) return;  // a cut path would start another program
    std::memcpy(g_last_relaunch_exe, path, n + 1);
}

int dravik_launcher_relaunch_exe(char* buffer, size_t size) {
    if (!buffer || size == 0 || !g_last_relaunch_exe[0]) return 0;
    std::snprintf(buffer, size, "%s", g_last_relaunch_exe);
    return 1;
}
