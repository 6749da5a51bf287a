// Game mode (a console-like appliance run) and the program-set lock on a memory-card folder.
#pragma once

#include <cstdint>

struct PsxGameModeEnv {
    const char* game_mode;   // PSX_GAME_MODE
    const char* desktop;     // XDG_CURRENT_DESKTOP
    const char* gamescope;   // GAMESCOPE_WAYLAND_DISPLAY
    const char* gamepad_ui;  // SteamGamepadUI
    int32_t cli_choice;      // -1 none, 1 --game-mode, 0 --no-game-mode
};

int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason);
// 1 held by this process, 0 held by another process, -1 any other failure.
int psx_program_set_lock_acquire(const char* folder);
