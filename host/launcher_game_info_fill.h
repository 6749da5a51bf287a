// What this host tells the shared launcher about the game: the sidecar files of the launcher and
// the in-game menu, and the PS1 game information record.
#pragma once

#include <string>

#include "launcher/contracts/launcher_game_info.h"

// Where "keybinds.ini" and "config.ini" live: the user data folder when set, else the program's
// folder from argv0 (null counts as "").
void zq_dui_set_sidecar_paths();
const std::string& dui_keybinds_path();
const std::string& dui_config_ini_path();

// Fills a zeroed record for this PS1 host. The texts and lists must outlive the launcher run.
void zq_fill_psx_launcher_game_info(DravikLauncherCGameInfo* game, const char* title, const char* region, int players,
                                    int vulkan_offered, int lock_pad_mode, int lock_input_device, int locked_pad_mode,
                                    const char* const* language_labels, int language_count, int lan_join);

// The shortcut defaults for a direct shortcut d (-1 none), the select-shortcuts switch s and the
// direct button b: false when they stay unset (no direct shortcut with select shortcuts on).
bool psx_launcher_assist_pad_defaults(int d, bool s, int b, int32_t pads[16], int32_t* direct_slot);
