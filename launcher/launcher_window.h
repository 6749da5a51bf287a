// The launcher window: the one entry through which the host shows the launcher before a run.
#pragma once

#include <cstddef>

#include "launcher/launcher_game_info.h"

struct DravikLauncherCSettings;

// Results of a launcher run.
enum DravikLauncherResult {
    kDravikLauncherPlay = 0,
    kDravikLauncherClosed = 1,
    kDravikLauncherNotOpened = 2,  // the window could not be opened: the start goes on as it was
    kDravikLauncherRelaunch = 3,   // play after a relaunch into dravik_launcher_relaunch_exe
    kDravikLauncherRegionalHandoff = 4,
};

extern "C" int dravik_launcher_run_window(const char* title, DravikLauncherCSettings* settings,
                                          DravikLauncherCGameInfo* game, void* reserved, const char* initial_rom_path,
                                          char* out_rom_path, size_t out_rom_path_size);
