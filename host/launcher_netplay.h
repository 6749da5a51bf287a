// The host side of the launcher's netplay: the callback table handed to the launcher, this
// player's BIOS offer, and the launch record turned into the session's netplay configuration and
// session BIOS.
#pragma once

#include "config/user_settings.h"
#include "host/command_line.h"
#include "launcher/launcher_game_info.h"
#include "launcher/launcher_settings.h"
#include "netplay/netplay_config.h"

// The table for a title of exactly two players (null otherwise), with its run-time slots set.
DravikLauncherCNetplayCallbacks* launcher_netplay_table(int players, const char* title);
// Computes and installs this player's BIOS offer; bios_path may be null.
void launcher_netplay_refresh_bios_offer(const char* bios_path);
// Keeps the launch record of a Play (null: none).
void launcher_netplay_take(const DravikLauncherCSettings* settings);
// True while the running session is a match the launcher's lobby started (until the next launcher).
bool launcher_netplay_from_lobby();
// The player's netplay name and lobby address between settings.toml and the launcher: into the
// launcher's record before its window opens, and back into the settings saved after it.
void launcher_netplay_identity_fill(DravikLauncherCSettings* settings, const KestrivelV4::UserSettings& saved);
void launcher_netplay_identity_keep(const DravikLauncherCSettings& settings, KestrivelV4::UserSettings& saved);
// Fills config from a kept launch record and points the run at the match's session BIOS. -1 goes
// on; otherwise the exit code (the match needs a retail BIOS this computer lacks).
int launcher_netplay_apply(const char* argv0, StartOptions& o, PsxNetplayConfig& config);
