// The launcher window: the one entry through which the host shows the launcher before a run.
#pragma once

#include <cstddef>

#include "launcher/contracts/launcher_game_info.h"

struct DravikLauncherCSettings;

// Results of a launcher run.
enum DravikLauncherResult {
    kDravikLauncherPlay = 0,
    kDravikLauncherClosed = 1,     // closed without playing, or a netplay hand-off failed
    kDravikLauncherNotOpened = 2,  // picker self-test, or the window could not be opened
    kDravikLauncherRelaunch = 3,   // play after a relaunch into dravik_launcher_relaunch_exe
    kDravikLauncherRegionalHandoff = 4,
};

// Runs the launcher once (or, with DRAVIK_NETPLAY_LAUNCH naming a launch record, settles that
// match without a window) and answers which image to boot in out_rom_path.
extern "C" int dravik_launcher_run_window(const char* title, DravikLauncherCSettings* settings,
                                          const DravikLauncherCGameInfo* game, void* reserved,
                                          const char* initial_rom_path, char* out_rom_path, size_t out_rom_path_size);
// preserve nonzero: closing the launcher leaves SDL running for the game.
extern "C" void dravik_launcher_set_preserve_sdl(int preserve);
// One value of "launcher-window.ini": 200..16384 followed by blanks only; 0 when invalid.
int launcher_window_dimension(const char* text);
