// This build has no launcher window: every run answers that the window could not be opened, and
// no relaunch path is kept.
#include "launcher/launcher_window.h"

int dravik_launcher_run_window(const char*, DravikLauncherCSettings*, DravikLauncherCGameInfo*, void*, const char*,
                               char* out_rom_path, size_t out_rom_path_size) {
    dravik_launcher_keep_relaunch_exe(nullptr);
    if (out_rom_path && out_rom_path_size) out_rom_path[0] = 0;
    return kDravikLauncherNotOpened;
}
