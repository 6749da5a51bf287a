// The host side of the launcher's netplay: the callback table handed to the launcher, this
// player's BIOS offer, and the launch record turned into the session's netplay configuration and
// session BIOS.
#pragma once

#include "config/user_settings.h"
#include "host/command_line.h"
#include "launcher/contracts/launcher_game_info.h"
#include "launcher/contracts/launcher_settings.h"
#include "netplay/netplay_config.h"

// The table for a title of exactly two players (null otherwise), with its run-time slots set.
DravikLauncherCNetplayCallbacks* launcher_netplay_table(int players, const char* title);
// The in-game menu asked to go back to the launcher to start the lobby's pending match at once (1).
// The rematch clears it.
extern int g_ovl_launch_to_start;

// Once per pause-service pass outside a match, so a lobby kept during play stays alive: true when the
// lobby's match is waiting to launch (the caller returns to the launcher; the pump is skipped), else
// the table's pump runs. Nothing for a title the launcher offers no netplay, or while a launch-to-start
// is already pending.
bool launcher_netplay_pause_pump();
// The launcher offers netplay and the lobby's match is waiting to launch.
bool launcher_netplay_match_pending();
// Records how the in-game menu's return to the launcher goes on (see g_ovl_launch_to_start).
void launcher_netplay_menu_return(bool match_pending);
// After a session returned to the launcher with the lobby kept: the room is made ready for another
// match unless its pending one starts at once, the match's end reason becomes the lobby's error text,
// and an automatch room is left.
void launcher_netplay_back_from_session();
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
int launcher_netplay_apply(StartOptions& o, PsxNetplayConfig& config);
