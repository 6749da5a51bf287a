// The settings file of the one sibling console (SUPER NINTENDO) that keeps its launcher settings
// in an ini file of its own; inert for every other console, the PS1 included.
#pragma once

#include "launcher/contracts/launcher_game_info.h"
#include "launcher/contracts/launcher_settings.h"

// 1 when game is given and its platform is "SUPER NINTENDO" (any letter case).
int launcher_settings_supported(const DravikLauncherCGameInfo* game);
// Fills settings from the game's config.ini; unknown keys and bad values are skipped.
void launcher_settings_load(DravikLauncherCSettings* settings, const DravikLauncherCGameInfo* game);
// Writes the values that differ from baseline into the game's config.ini.
void launcher_settings_save(const DravikLauncherCSettings* current, const DravikLauncherCSettings* baseline,
                            const DravikLauncherCGameInfo* game);
